#pragma once
// Translation of the Jet SQL texts the suite builds into SQLite SQL.
//
// Every literal (text, number, date, True/False) becomes a bound parameter: no value ever
// reaches the SQL text. Identifiers are re-quoted. "= Null"/"<> Null" become IS [NOT] NULL,
// text literals and ORDER BY/GROUP BY terms get the JPN collation, LIKE reaches the Jet
// pattern function registered on the connection. Anything outside the known subset is refused
// with a Jet error number, never passed through.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.h"
#include "platform/dao/value.h"

namespace kv::dao {

struct SqlText {
    std::string sql;
    std::vector<Value> params;
};

enum class JetTextKind {
    Statement,   // SELECT / INSERT / UPDATE / DELETE
    Expression,  // a Filter or a Find criterion
    OrderList,   // a Sort text: names with ASC/DESC, separated by commas
};

// kv::Error::code holds the Jet number (3075 for an expression, 3129 for a statement).
//
// Parameters: each "?" takes the next value of args, in order, as if it were a literal of that
// value (a text orders in the JPN order). ExactText(x), where x is a "?" or a text literal, is
// the value in the column's own byte order instead: "=" then compares bytes as the file system
// compares names, and an index on the column serves the comparison (no index has the JPN order).
// A "?" without a value, or values left over, is refused (3075/3129).
Expected<SqlText> translateJet(std::string_view jet, JetTextKind kind, const std::vector<Value>& args = {});

// A SELECT the layer can keep as a keyset on one table: columns (empty for "*"), table,
// optional WHERE expression and ORDER BY list, each still in Jet text.
struct SimpleSelect {
    std::vector<std::string> columns;
    std::string table;
    std::string where;
    std::string orderBy;
};
// Empty optional-like result (table empty) when the statement is not such a SELECT.
SimpleSelect parseSimpleSelect(std::string_view jet);

// Quotes a name for SQLite SQL ("a""b").
std::string quoteName(std::string_view name);

} // namespace kv::dao
