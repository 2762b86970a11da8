/*
 * Turns Jet statements, criteria and sort lists into SQL for SQLite, with the literals taken out
 * of the text and returned as parameters to bind. translateJet() first looks in a per-thread store
 * of finished translations; on a miss translate() takes the tokens from tokensOf(), which has a
 * per-thread store of its own, and walks them once, writing SQL and parameters side by side.
 * parseSimpleSelect() stands apart: it lexes the text itself and cuts a plain one-table SELECT
 * into its pieces, leaving conditions and order as Jet text. Nothing here touches a database, and
 * a refused text comes back as a Jet number with a message.
 */
#include "platform/dao/jetsql.h"

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "platform/dao/jeterror.h"

namespace kv::dao {
namespace {

// Ident is a bracketed name and is never taken for a keyword; Word is a bare one and may be
// either. value is filled for String, Number and DateLit, and text stays empty for a date. begin
// and end are byte offsets into the source, used for error messages and for cutting out clauses.
struct Tok {
    enum Type { Ident, Word, String, Number, DateLit, Op, Param, End } type = End;
    std::string text;  // name, word, operator, or the literal's text
    Value value;
    size_t begin = 0, end = 0;
};

// Changes ASCII letters alone, so the bytes of Japanese names pass through untouched whatever the
// locale.
std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
}

// Bytes from 0x80 up count as letters, so a multibyte name stays one word without being decoded.
bool isWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isWordChar(unsigned char c) { return isWordStart(c) || std::isdigit(c); }

bool parseInt(std::string_view s, int& out)
{
    // Four characters at most, so the number cannot overflow an int; the whole piece must be
    // consumed, which refuses "12a".
    if (s.empty() || s.size() > 4) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// "#m/d/yyyy#" or "#m/d/yyyy h:n[:s]#", Jet's US-order date literal.
bool parseDateLiteral(std::string_view body, Date& out)
{
    // Held as year, month, day, hour, minute, second, while the literal puts the month first.
    // "3/15/1999 8:05" fills {1999, 3, 15, 8, 5, 0}.
    int part[6] = {0, 0, 0, 0, 0, 0};
    size_t i = 0;
    // Reads from i up to stop and leaves i just behind it. A part that is not the last must find
    // its separator. It reads through body, which is why the blocks below point body at the date
    // or the time part for a while and then restore it.
    auto field = [&](char stop, int& v, bool last) {
        size_t j = i;
        while (j < body.size() && body[j] != stop) ++j;
        if (!last && j >= body.size()) return false;
        if (!parseInt(body.substr(i, j - i), v)) return false;
        i = j < body.size() ? j + 1 : j;
        return true;
    };
    const size_t space = body.find(' ');
    const std::string_view datePart = body.substr(0, space);
    const bool hasTime = space != std::string_view::npos;
    {
        std::string_view saved = body;
        body = datePart;
        i = 0;
        const bool ok = field('/', part[1], false) && field('/', part[2], false) && field('\0', part[0], true);
        body = saved;
        if (!ok || i != datePart.size()) return false;
    }
    if (hasTime) {
        std::string_view t = body.substr(space + 1);
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        std::string_view saved = body;
        body = t;
        i = 0;
        bool ok = field(':', part[3], false);
        // i now stands behind the hour's colon, so a further colon means seconds follow: "8:05"
        // has none, "8:05:30" has one.
        const bool hasSeconds = t.find(':', i) != std::string_view::npos;
        ok = ok && (hasSeconds ? field(':', part[4], false) && field('\0', part[5], true) : field('\0', part[4], true));
        body = saved;
        if (!ok) return false;
    }
    // The lower bound on the year refuses two-digit years instead of guessing a century.
    if (part[0] < 100 || part[1] < 1 || part[1] > 12 || part[2] < 1 || part[2] > 31 || part[3] > 23 ||
        part[4] > 59 || part[5] > 59)
        return false;
    out = makeDate(part[0], part[1], part[2], part[3], part[4], part[5]);
    // The range test lets 2/30 through, as it knows no month lengths; the date is accepted when
    // the day read back from it is the day that was written.
    return splitDate(out).day == part[2];
}

// On success the list ends with an End token, so an empty text yields that one token and code
// looking one token past a real one stays in range. errorNumber is the Jet number a refusal
// carries.
Expected<std::vector<Tok>> lex(std::string_view s, int errorNumber)
{
    std::vector<Tok> out;
    auto refuse = [&](size_t at) {
        return fail(errorNumber, std::string(jetDescription(errorNumber)) + " (at offset " + std::to_string(at) + ")");
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') { ++i; continue; }
        Tok t;
        t.begin = i;
        // Everything up to the next "]" is the name, spaces and keywords included. There is no
        // escape for "]" itself, and "[]" is refused.
        if (c == '[') {
            const size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos || close == i + 1) return refuse(i);
            t.type = Tok::Ident;
            t.text = std::string(s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"' || c == '\'') {
            std::string text;
            size_t j = i + 1;
            for (;;) {
                if (j >= s.size()) return refuse(i);
                if (s[j] == static_cast<char>(c)) {
                    // A doubled quote stands for one quote character: 'It''s' reads as It's. The
                    // other kind of quote needs no doubling.
                    if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) { text += s[j]; j += 2; continue; }
                    break;
                }
                text += s[j++];
            }
            t.type = Tok::String;
            // Made before the move below, which empties text.
            t.value = Value(text);
            t.text = std::move(text);
            i = j + 1;
        } else if (c == '#') {
            const size_t close = s.find('#', i + 1);
            Date d;
            if (close == std::string_view::npos || !parseDateLiteral(s.substr(i + 1, close - i - 1), d)) return refuse(i);
            t.type = Tok::DateLit;
            t.value = Value(d);
            i = close + 1;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            bool real = false;
            if (j < s.size() && s[j] == '.') {
                real = true;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            // A letter right behind the digits refuses the text, so 2abc and the exponent form 1e5
            // are errors. A sign is not part of the number either; it comes as an operator token.
            if (j < s.size() && isWordStart(static_cast<unsigned char>(s[j]))) return refuse(j);
            const std::string num(s.substr(i, j - i));
            t.type = Tok::Number;
            if (real) {
                t.value = Value(std::stod(num));
            } else {
                int64_t v = 0;
                auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
                // A whole number too large for 64 bits becomes a double: 9223372036854775808 is
                // one past the limit.
                if (ec != std::errc()) t.value = Value(std::stod(num));
                else t.value = Value(v);
            }
            t.text = num;
            i = j;
        } else if (c == '?') {
            t.type = Tok::Param;
            t.text = "?";
            ++i;
        } else if (isWordStart(c)) {
            size_t j = i;
            while (j < s.size() && isWordChar(static_cast<unsigned char>(s[j]))) ++j;
            t.type = Tok::Word;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else {
            // The first match wins, so the two-character operators must precede their
            // one-character beginnings, or "<=" would split into "<" and "=". A character that
            // starts no token, such as ";", refuses the text.
            static constexpr std::array<std::string_view, 13> kOps = {"<=", ">=", "<>", "=", "<", ">", "(", ")", ",", "*", ".", "+", "-"};
            bool found = false;
            for (std::string_view op : kOps) {
                if (s.substr(i, op.size()) == op) {
                    t.type = Tok::Op;
                    t.text = std::string(op);
                    i += op.size();
                    found = true;
                    break;
                }
            }
            if (!found) return refuse(i);
        }
        t.end = i;
        out.push_back(std::move(t));
    }
    Tok end;
    end.begin = end.end = s.size();
    out.push_back(end);
    return out;
}

// Held in upper case, as words are compared through upper(). A bare word missing from this list is
// treated as a column or table name, or as a function when "(" follows.
constexpr std::array<std::string_view, 25> kKeywords = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "LIKE", "IS", "NULL", "ORDER", "BY", "ASC", "DESC",
    "GROUP", "HAVING", "DISTINCT", "AS", "IN", "BETWEEN", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE"};
constexpr std::array<std::string_view, 5> kFunctions = {"COUNT", "MIN", "MAX", "SUM", "AVG"};
// Words refused in criteria and sort texts, which also keeps subqueries out of them.
constexpr std::array<std::string_view, 11> kStatementOnly = {
    "SELECT", "FROM", "GROUP", "HAVING", "DISTINCT", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view w)
{
    for (auto k : list)
        if (k == w) return true;
    return false;
}

// Tests the token type too, so a column written [Order] is never mistaken for the keyword.
bool isKeyword(const Tok& t, std::string_view kw) { return t.type == Tok::Word && upper(t.text) == kw; }

} // namespace

std::string quoteName(std::string_view name)
{
    // Inner double quotes are doubled, so a name cannot end its own quoting: a"b becomes "a""b".
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

namespace {
// The tokens of the texts translated lately, per thread: the same few texts are translated once
// per row or file of a long run. Texts that carry their values are many, so the memory is bounded.
using Tokens = std::shared_ptr<const std::vector<Tok>>;
// Tokens are shared, so a list a caller still holds survives the clearing of the store. The error
// number is the same for all texts, which lets the text alone be the key. Failures are not stored.
Expected<Tokens> tokensOf(std::string_view jet)
{
    constexpr size_t kKeptTexts = 128;
    thread_local std::unordered_map<std::string, Tokens> kept;
    std::string key(jet);
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    auto lexed = lex(jet, kJetSyntaxInExpression);
    if (!lexed) return fail(lexed.error().code, lexed.error().message);
    if (kept.size() >= kKeptTexts) kept.clear();
    auto tokens = std::make_shared<const std::vector<Tok>>(std::move(*lexed));
    kept.emplace(std::move(key), tokens);
    return tokens;
}
} // namespace

namespace {

// Translates; `sources` gets, for each parameter of the result, the index of the value of args it
// is, or -1 for a value of the text itself.
Expected<SqlText> translate(std::string_view jet, JetTextKind kind, const std::vector<Value>& args,
                            std::vector<int>& sources)
{
    const int errorNumber = kind == JetTextKind::Statement ? kJetInvalidSql : kJetSyntaxInExpression;
    // A text that does not even tokenize is a syntax error wherever it appears, as in Jet.
    auto lexed = tokensOf(jet);
    if (!lexed) return fail(lexed.error().code, lexed.error().message);
    const Tokens tokens = *lexed;
    const std::vector<Tok>& toks = *tokens;
    auto refuse = [&](const Tok& t) {
        return fail(errorNumber, std::string(jetDescription(errorNumber)) + " (near offset " + std::to_string(t.begin) + ")");
    };

    SqlText out;
    auto emit = [&](std::string_view token) {
        if (!out.sql.empty()) out.sql += ' ';
        out.sql += token;
    };
    // params and sources grow together, one entry per "?" written, and translateJet() depends on
    // that. A text value carries the collation, so Name = 'abc' becomes "Name" = ? COLLATE JPN.
    // The kind is read before the value is moved away.
    auto param = [&](Value v, int source) {
        const bool text = v.kind() == Value::Kind::Text;
        out.params.push_back(std::move(v));
        sources.push_back(source);
        emit(text ? "? COLLATE JPN" : "?");
    };
    size_t nextArg = 0;

    // With nothing but the End token, an empty filter or sort gives empty SQL, while an empty
    // statement is an error.
    if (toks.size() == 1) {
        if (kind == JetTextKind::Statement) return refuse(toks[0]);
        return out;
    }
    if (kind == JetTextKind::Statement) {
        const std::string first = upper(toks[0].text);
        if (toks[0].type != Tok::Word || !(first == "SELECT" || first == "INSERT" || first == "UPDATE" || first == "DELETE"))
            return refuse(toks[0]);
    }

    // In an ORDER BY or GROUP BY list every term gets the collation; a Sort text is one list.
    bool inList = kind == JetTextKind::OrderList;
    // termOpen says that something a COLLATE can follow was just written. listDepth is the
    // parenthesis depth at which the current list began.
    bool termOpen = false;
    int depth = 0, listDepth = 0;
    bool inSet = false;
    // Ends a list term with its collation, which must come before ASC or DESC. The sort text Name
    // DESC, Age becomes "Name" COLLATE JPN DESC , "Age" COLLATE JPN. Commas at another depth, as
    // inside a call's parentheses, do not end a term.
    auto closeTerm = [&] {
        if (inList && termOpen && depth == listDepth) {
            emit("COLLATE JPN");
            termOpen = false;
        }
    };

    // Stops before the End token, so next exists on each pass.
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
        const Tok& t = toks[i];
        const Tok& next = toks[i + 1];
        // A sort list may hold names, dots, commas, ASC and DESC; an expression or literal is
        // refused.
        if (kind == JetTextKind::OrderList) {
            const bool ok = t.type == Tok::Ident || (t.type == Tok::Word && !among(kKeywords, upper(t.text))) ||
                            isKeyword(t, "ASC") || isKeyword(t, "DESC") || (t.type == Tok::Op && (t.text == "," || t.text == "."));
            if (!ok) return refuse(t);
        }
        switch (t.type) {
        case Tok::Ident:
            emit(quoteName(t.text));
            termOpen = true;
            break;
        case Tok::String:
        case Tok::Number:
        case Tok::DateLit:
            param(t.value, -1);
            termOpen = true;
            break;
        case Tok::Param:
            if (nextArg >= args.size()) return refuse(t);
            param(args[nextArg], static_cast<int>(nextArg));
            ++nextArg;
            termOpen = true;
            break;
        case Tok::Op:
            // In SQL a comparison with NULL is never true, so Jet's "= NULL" becomes IS NULL.
            // After SET the same words are an assignment and must stay: UPDATE T SET A = NULL
            // WHERE B = NULL changes only the second. A Null passed for "?" is not rewritten.
            if ((t.text == "=" || t.text == "<>") && isKeyword(next, "NULL") && !inSet) {
                emit(t.text == "=" ? "IS NULL" : "IS NOT NULL");
                ++i;
                termOpen = true;
                break;
            }
            if (t.text == ",") closeTerm();
            if (t.text == "(") ++depth;
            if (t.text == ")") {
                // Runs before the depth drops, so a list begun inside parentheses still gets the
                // collation of its last term.
                closeTerm();
                if (--depth < 0) return refuse(t);
            }
            emit(t.text);
            termOpen = t.text != ",";
            break;
        case Tok::Word: {
            const std::string w = upper(t.text);
            if (w == "TRUE" || w == "FALSE") {
                param(Value::boolean(w == "TRUE"), -1);
                termOpen = true;
                break;
            }
            if (w == "EXACTTEXT" && next.type == Tok::Op && next.text == "(") {
                // ExactText(value): the value bound without the JPN collation.
                const Tok& arg = toks[i + 2];
                if (!(arg.type == Tok::String || arg.type == Tok::Param)) return refuse(t);
                const Tok& close = toks[i + 3];  // arg is not the end mark, so this exists
                if (close.type != Tok::Op || close.text != ")") return refuse(t);
                if (arg.type == Tok::Param) {
                    if (nextArg >= args.size()) return refuse(arg);
                    // This path bypasses param(), so it has to add to sources and params itself to
                    // keep them in step.
                    sources.push_back(static_cast<int>(nextArg));
                    out.params.push_back(args[nextArg++]);
                } else {
                    sources.push_back(-1);
                    out.params.push_back(arg.value);
                }
                emit("?");
                termOpen = true;
                // Together with the loop's own step this passes all four tokens, from the name to
                // ")".
                i += 3;
                break;
            }
            // Keywords are let through because IN ( and AND ( are not calls. Any other word before
            // "(" must be one of kFunctions, or the text fails with 3085.
            if (next.type == Tok::Op && next.text == "(" && !among(kKeywords, w)) {
                if (!among(kFunctions, w)) {
                    return fail(kJetUndefinedFunction, std::string(jetDescription(kJetUndefinedFunction)) + " (" + t.text + ")");
                }
                emit(w);
                break;
            }
            if (!among(kKeywords, w)) {
                emit(quoteName(t.text));
                termOpen = true;
                break;
            }
            if (kind != JetTextKind::Statement && among(kStatementOnly, w)) return refuse(t);
            if (w == "ASC" || w == "DESC") {
                closeTerm();
                emit(w);
                break;
            }
            // Each of these clauses ends the list before it, so in GROUP BY A ORDER BY B the
            // collation of A is written before ORDER. Terms after HAVING or WHERE are no list
            // terms and get none.
            if (w == "ORDER" || w == "GROUP" || w == "HAVING" || w == "WHERE") {
                closeTerm();
                inList = false;
                if (w == "WHERE") inSet = false;
                if (w != "HAVING" && w != "WHERE") {
                    if (!isKeyword(next, "BY")) return refuse(next);
                    emit(w);
                    emit("BY");
                    ++i;
                    inList = true;
                    listDepth = depth;
                    termOpen = false;
                    break;
                }
            }
            if (w == "SET") inSet = true;
            emit(w);
            break;
        }
        case Tok::End:
            break;
        }
    }
    if (depth != 0) return refuse(toks.back());
    // A value without a "?" is refused here, as a "?" without a value was above.
    if (nextArg != args.size()) return refuse(toks.back());
    closeTerm();
    return out;
}

} // namespace

Expected<SqlText> translateJet(std::string_view jet, JetTextKind kind, const std::vector<Value>& args)
{
    // The translations of the texts used lately, per thread: a long run translates the same few
    // texts once per row or file. The result depends on the text and on how many values come
    // with it and of which kinds (a text value orders in the JPN order); the values themselves
    // are put in each time.
    struct Kept {
        std::string sql;
        std::vector<Value> params;  // those of the text itself
        std::vector<int> sources;
    };
    constexpr size_t kKeptTexts = 128;
    thread_local std::unordered_map<std::string, Kept> kept;
    // The key is the kind of text, the text, a zero byte and one character per value for its kind.
    // The kinds belong in it because the same A = ? gets a COLLATE for a text value and none for a
    // number. The zero byte keeps the end of the text apart from the kind characters.
    std::string key(1, static_cast<char>('0' + static_cast<int>(kind)));
    key += jet;
    key += '\0';
    for (const Value& v : args) key += static_cast<char>('0' + static_cast<int>(v.kind()));
    if (auto it = kept.find(key); it != kept.end()) {
        SqlText out;
        out.sql = it->second.sql;
        out.params.reserve(it->second.sources.size());
        // Rebuilds the parameters in order. For A = 5 AND B = ? the sources are {-1, 0}: the 5
        // comes from the stored entry, the second from this call's args[0]. The index stays in
        // range because an equal key means an equal number of values.
        for (size_t i = 0; i < it->second.sources.size(); ++i) {
            const int source = it->second.sources[i];
            out.params.push_back(source < 0 ? it->second.params[i] : args[static_cast<size_t>(source)]);
        }
        return out;
    }
    std::vector<int> sources;
    auto out = translate(jet, kind, args, sources);
    if (!out) return out;
    if (kept.size() >= kKeptTexts) kept.clear();
    Kept k {out->sql, out->params, std::move(sources)};
    // Slots filled from args are blanked, so the store does not hold on to callers' values, which
    // may be large; a later hit fills them from its own args.
    for (size_t i = 0; i < k.sources.size(); ++i)
        if (k.sources[i] >= 0) k.params[i] = Value();
    kept.emplace(std::move(key), std::move(k));
    return out;
}

// Answers an untouched SimpleSelect for anything beyond SELECT columns FROM one table with
// optional WHERE and ORDER BY: joins, aliases, DISTINCT and calls all fail a test on the way. In
// COUNT(*), for example, COUNT passes as a name and the "(" behind it is not FROM. Empty columns
// in a successful result mean "*".
SimpleSelect parseSimpleSelect(std::string_view jet)
{
    SimpleSelect none;
    auto lexed = lex(jet, kJetInvalidSql);
    if (!lexed) return none;
    const std::vector<Tok>& t = *lexed;
    size_t i = 0;
    if (!isKeyword(t[i], "SELECT")) return none;
    ++i;
    SimpleSelect s;
    auto isName = [](const Tok& x) { return x.type == Tok::Ident || (x.type == Tok::Word && !among(kKeywords, upper(x.text))); };
    if (t[i].type == Tok::Op && t[i].text == "*") {
        ++i;
    } else {
        for (;;) {
            if (!isName(t[i])) return none;
            s.columns.push_back(t[i].text);
            ++i;
            if (t[i].type == Tok::Op && t[i].text == ",") { ++i; continue; }
            break;
        }
    }
    if (!isKeyword(t[i], "FROM")) return none;
    ++i;
    if (!isName(t[i])) return none;
    s.table = t[i].text;
    ++i;
    size_t whereBegin = 0, whereEnd = 0, orderBegin = 0;
    if (isKeyword(t[i], "WHERE")) {
        ++i;
        whereBegin = t[i].begin;
        int depth = 0;
        while (t[i].type != Tok::End) {
            if (t[i].type == Tok::Op && t[i].text == "(") ++depth;
            if (t[i].type == Tok::Op && t[i].text == ")") --depth;
            // Outside parentheses ORDER ends the condition. GROUP, HAVING and SELECT disqualify
            // the text at any depth, so a condition with a subquery is not simple.
            if (depth == 0 && isKeyword(t[i], "ORDER")) break;
            if (isKeyword(t[i], "GROUP") || isKeyword(t[i], "HAVING") || isKeyword(t[i], "SELECT")) return none;
            ++i;
        }
        whereEnd = t[i].begin;
        // Cut from the source by offsets, so it stays Jet text with its literals. In SELECT * FROM
        // T WHERE A = 1 ORDER BY B it runs from offset 22 to 28, "A = 1 ", and the trailing space
        // is dropped at the end.
        s.where = std::string(jet.substr(whereBegin, whereEnd - whereBegin));
    }
    if (isKeyword(t[i], "ORDER")) {
        // Looking ahead stays in range: ORDER is not the End token, so one follows it, and the
        // same holds for BY.
        if (!isKeyword(t[i + 1], "BY")) return none;
        i += 2;
        orderBegin = t[i].begin;
        // Takes the rest of the text without checking the terms.
        s.orderBy = std::string(jet.substr(orderBegin));
        while (t[i].type != Tok::End) ++i;
    }
    if (t[i].type != Tok::End) return none;
    while (!s.where.empty() && s.where.back() == ' ') s.where.pop_back();
    return s;
}

} // namespace kv::dao
