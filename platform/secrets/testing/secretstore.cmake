# kv_add_secret_store_test(<name> <test program> [ARGS ...] [LABELS ...]): runs a test program a
# second time on a private bus with a secret store of its own (testing/with_secret_store.sh). The
# program's cases that need the store skip themselves unless KV_TEST_SECRET_STORE is set.
function(kv_add_secret_store_test name program)
  cmake_parse_arguments(A "" "" "ARGS;LABELS" ${ARGN})
  # The sanitizer build makes only the programs of its own tests; these are not among them.
  if(KV_SANITIZE)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "if [ -n \"\$KELVARA_HOME\" ]; then KELVARA_HOME=\"\$KELVARA_HOME/${name}\"; mkdir -p \"\$KELVARA_HOME\"; fi; exec sh \"\$@\""
            sh ${KV_SECRET_STORE_WRAPPER} $<TARGET_FILE:${program}> ${A_ARGS}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
