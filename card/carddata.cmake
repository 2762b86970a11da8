# The card program's data folder in the build tree: bin/../share/kelvara/kpcard, as installed.
# The card program and its companions name it relative to their own folder (the constant
# kCardDataFolder of card/q7rmiacp/postalindex.h); keep the two in step.
set(KV_CARD_DATA_DIR ${PROJECT_BINARY_DIR}/share/kelvara/kpcard)
