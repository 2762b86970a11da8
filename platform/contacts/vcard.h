#pragma once
// vCard text (version 2.1, RFC 2426 version 3.0, RFC 6350 version 4.0): reading into properties
// that keep their group, parameters and raw value, and writing them back. Lines are unfolded on
// reading (2.1 quoted-printable soft line breaks included) and folded at 75 octets on writing
// without splitting a UTF-8 character; a property that was read and not changed is written back
// byte for byte as it stood in the text (its folding and line ends included), so properties and
// parameters this program does not know survive a rewrite. No file access and no Qt: the contact
// store and the corpus test build on it alone.

#include <string>
#include <string_view>
#include <vector>

namespace kv::contacts {

struct VParam {
    std::string name;                  // upper case; "TYPE" for a bare 2.1-style parameter
    std::vector<std::string> values;   // without quotes
};

struct VProperty {
    std::string group;    // "item1" of "item1.TEL"; empty without a group
    std::string name;     // upper case
    std::vector<VParam> params;
    std::string value;    // as in the file after unfolding (still escaped)
    std::string raw;      // the whole unfolded line as read; empty for a new or changed property
    std::string text;     // the property's lines as they stood in the text (folds, line ends)

    // A TYPE value (any case), from TYPE=a,b, TYPE="a,b" or repeated TYPE parameters.
    bool hasType(std::string_view type) const;
    const VParam* param(std::string_view name) const;
    // The value changed: written from name, parameters and value from now on.
    void setValue(std::string v)
    {
        value = std::move(v);
        raw.clear();
        text.clear();
    }
};

struct VCard {
    std::vector<VProperty> props;   // without BEGIN and END, VERSION included, in file order
    std::string beginText, endText; // the BEGIN and END lines as read (empty: written anew)

    std::string version() const;    // the VERSION value, "" when missing
    VProperty* find(std::string_view name);
    const VProperty* find(std::string_view name) const;
};

// Parses every vCard of text. False with a reason in error for text that is not vCards: no
// BEGIN:VCARD, a card without END, a line without a colon or name, a nested card, bytes that
// are not UTF-8. Lines may end in CR LF or LF.
// spans: where each card stands in text (from its BEGIN line to the end of its END line).
struct VCardSpan {
    std::size_t begin = 0, end = 0;
};
bool parseVCards(std::string_view text, std::vector<VCard>& out, std::string& error,
                 std::vector<VCardSpan>* spans = nullptr);

// The same with the reason as a fault and the logical line it was found on (1-based, after
// unfolding; 0 for a fault of the whole text), for callers that word it themselves.
enum class VCardFault { None, NotUtf8, NotAProperty, CardInsideCard, EndWithoutBegin, TextOutsideCard, CardWithoutEnd, NoCard };
struct VCardProblem {
    VCardFault fault = VCardFault::None;
    int line = 0;
};
bool parseVCards(std::string_view text, std::vector<VCard>& out, VCardProblem& problem,
                 std::vector<VCardSpan>* spans = nullptr);
// The reason in English, as the error text of parseVCards gives it ("" for None).
std::string describe(const VCardProblem& problem);

// The value as text: quoted-printable (ENCODING=QUOTED-PRINTABLE, 2.1) decoded, and bytes in
// Shift-JIS (CHARSET=SHIFT_JIS, or any that are not UTF-8) turned into UTF-8 through the
// decoder given (nullptr: left as they are). Still escaped as the value is.
std::string decodedValue(const VProperty& p, std::string (*fromShiftJis)(std::string_view) = nullptr);
// The same without a copy where nothing is decoded (the value itself); storage holds a decoded
// value. Valid while the property and storage are.
std::string_view decodedView(const VProperty& p, std::string& storage,
                             std::string (*fromShiftJis)(std::string_view) = nullptr);

// BEGIN, the properties, END; CR LF line ends; lines longer than 75 octets folded.
std::string writeVCard(const VCard& card);

// Values of structured text: the components split at unescaped ';' (N, ADR, ORG), each
// unescaped. A missing component reads as empty.
std::vector<std::string> splitComponents(std::string_view value);
// The components escaped and joined with ';'.
std::string joinComponents(const std::vector<std::string>& parts);
// Text escaping: "\\" "\," "\;" and "\n" / "\N" for a line break (CR LF, CR or LF).
std::string unescapeText(std::string_view value);
std::string escapeText(std::string_view text);

} // namespace kv::contacts
