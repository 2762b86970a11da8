/*
 * Checks that translateJet turns Jet filters, sort lists and statements into SQL with quoted names
 * and a separate list of parameter values, and that it refuses text outside that subset with a Jet
 * error code. Two tests run tables of cases through the translator; another repeats one text with
 * changing arguments. The last covers parseSimpleSelect, which splits a plain SELECT into table,
 * columns, filter and sort without translating them.
 */
#include "platform/dao/jetsql.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dao/jeterror.h"

namespace kv::dao {
namespace {

// Literals leave the text and arrive in params in the order they stood. Null takes no parameter:
// after = or <> it becomes IS NULL or IS NOT NULL, while in a SET list it stays an assignment. A
// minus sign stays in the SQL, so -1 gives "- ?" with the value 1. Dates read month first:
// #2/3/2001 9:5:7# is 3 February. Comparisons with a text literal carry COLLATE JPN, as do sort
// and group columns; comparisons with a number do not.
TEST(JetSql, TranslatesTheSubsetIntoParameters)
{
    struct Case {
        const char* name;
        // The kind picks the grammar: a comparison passes as an Expression but is refused as an
        // OrderList.
        JetTextKind kind;
        const char* jet;
        const char* sql;
        std::vector<Value> params;
    } const cases[] = {
        {"bracketed_eq_number", JetTextKind::Expression, "[ｷｬﾋﾞﾈｯﾄID] = 1", "\"ｷｬﾋﾞﾈｯﾄID\" = ?", {Value(1)}},
        {"eq_null_or", JetTextKind::Expression, "([ｷｬﾋﾞﾈｯﾄ2ID] = 0 OR [ｷｬﾋﾞﾈｯﾄ2ID] = Null)",
         "( \"ｷｬﾋﾞﾈｯﾄ2ID\" = ? OR \"ｷｬﾋﾞﾈｯﾄ2ID\" IS NULL )", {Value(0)}},
        {"ne_null", JetTextKind::Expression, "x <> Null", "\"x\" IS NOT NULL", {}},
        {"mixed_case_and", JetTextKind::Expression, "([a] = 3) And ([b] = 7)", "( \"a\" = ? ) AND ( \"b\" = ? )", {Value(3), Value(7)}},
        {"like_literal_is_parameter", JetTextKind::Expression, "名前 LIKE \"名前\" AND [名刺ID] <> 5",
         "\"名前\" LIKE ? COLLATE JPN AND \"名刺ID\" <> ?", {Value("名前"), Value(5)}},
        {"doubled_quote", JetTextKind::Expression, "名前 LIKE \"a\"\"b\"", "\"名前\" LIKE ? COLLATE JPN", {Value("a\"b")}},
        {"single_quoted", JetTextKind::Expression, "x = 'it''s'", "\"x\" = ? COLLATE JPN", {Value("it's")}},
        {"true_is_minus_one", JetTextKind::Expression, "[確認] = True", "\"確認\" = ?", {Value(-1)}},
        {"false_is_zero", JetTextKind::Expression, "[確認] = false", "\"確認\" = ?", {Value(0)}},
        {"negative_number", JetTextKind::Expression, "[ｷｬﾋﾞﾈｯﾄID] <> -1", "\"ｷｬﾋﾞﾈｯﾄID\" <> - ?", {Value(1)}},
        {"date_literal", JetTextKind::Expression, "更新日 >= #3/1/2001# AND 更新日 < #2/3/2001 9:5:7#",
         "\"更新日\" >= ? AND \"更新日\" < ?", {Value(makeDate(2001, 3, 1)), Value(makeDate(2001, 2, 3, 9, 5, 7))}},
        {"name_with_quote", JetTextKind::Expression, "[a\"b] = 1", "\"a\"\"b\" = ?", {Value(1)}},
        {"sort_list", JetTextKind::OrderList, "[名前] ASC,[名前ﾖﾐ] ASC,[名刺ID] ASC",
         "\"名前\" COLLATE JPN ASC , \"名前ﾖﾐ\" COLLATE JPN ASC , \"名刺ID\" COLLATE JPN ASC", {}},
        {"sort_bare", JetTextKind::OrderList, "ﾌﾗｸﾞ1", "\"ﾌﾗｸﾞ1\" COLLATE JPN", {}},
        {"empty_filter", JetTextKind::Expression, "", "", {}},
        {"select_order_desc", JetTextKind::Statement, "SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY [E-MAIL] DESC",
         "SELECT * FROM \"名刺ﾃﾞｰﾀ\" ORDER BY \"E-MAIL\" COLLATE JPN DESC", {}},
        {"group_by", JetTextKind::Statement, "SELECT 分類 FROM 一覧 WHERE 分類 = \"x\" GROUP BY 分類",
         "SELECT \"分類\" FROM \"一覧\" WHERE \"分類\" = ? COLLATE JPN GROUP BY \"分類\" COLLATE JPN", {Value("x")}},
        {"update_set_null_is_assignment", JetTextKind::Statement, "UPDATE t SET a = Null WHERE b = Null",
         "UPDATE \"t\" SET \"a\" = NULL WHERE \"b\" IS NULL", {}},
        {"count_star", JetTextKind::Statement, "SELECT Count(*) FROM t", "SELECT COUNT ( * ) FROM \"t\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = translateJet(c.jet, c.kind);
        // A failed ASSERT ends the whole test, because without a translation there is no SQL or
        // params to read.
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(t->sql, c.sql);
        EXPECT_EQ(t->params, c.params);
    }
}

// A text is translated once and kept: translated again it takes the values it comes with, and
// values of another kind or count give what a first translation gives.
TEST(JetSql, ATextTranslatedAgainTakesItsNewValues)
{
    // Three values come from the caller and two, 'k' and True, from the text itself. Both sorts
    // share one list in text order: the arguments at 0, 1 and 2, then "k" and -1.
    const std::string jet = "UPDATE t SET m = ? WHERE a = ExactText(?) AND b = ? AND c = 'k' AND d = True";
    struct Case {
        const char* name;
        std::vector<Value> args;
        bool refused;
    } const cases[] = {
        {"first", {Value(1), Value("f"), Value("n")}, false},
        {"same kinds, other values", {Value(0), Value("g"), Value("o")}, false},
        {"a number where a text was", {Value(-1), Value("h"), Value(5)}, false},
        {"a Null", {Value(), Value("h"), Value(5)}, false},
        {"a value short", {Value(0), Value("g")}, true},
        {"a value over", {Value(0), Value("g"), Value("o"), Value(1)}, true},
        {"first again", {Value(1), Value("f"), Value("n")}, false},
    };
    // Grows with each case, so every reference text has its own number of trailing blanks and none
    // repeats an earlier one.
    int fresh = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = translateJet(jet, JetTextKind::Statement, c.args);
        // Too few and too many values are both refused, even after the same text has been
        // translated successfully.
        ASSERT_EQ(bool(t), !c.refused);
        // A text never translated before (trailing blanks change nothing else) is the reference.
        auto first = translateJet(jet + std::string(size_t(++fresh), ' '), JetTextKind::Statement, c.args);
        ASSERT_EQ(bool(first), !c.refused);
        if (c.refused) continue;
        EXPECT_EQ(t->sql, first->sql);
        EXPECT_EQ(t->params, first->params);
        ASSERT_EQ(t->params.size(), 5u);
        EXPECT_EQ(t->params[0], c.args[0]);
        EXPECT_EQ(t->params[2], c.args[2]);
        EXPECT_EQ(t->params[3], Value("k"));
        EXPECT_EQ(t->params[4], Value(-1));
    }
}

TEST(JetSql, RefusesWhatItDoesNotUnderstand)
{
    struct Case {
        const char* name;
        JetTextKind kind;
        const char* jet;
        int error;
    } const cases[] = {
        {"unescaped_quote_in_name", JetTextKind::Expression, "名前 LIKE \"a\"b\"", kJetSyntaxInExpression},
        {"statement_separator", JetTextKind::Statement, "SELECT * FROM t; DROP TABLE t", kJetSyntaxInExpression},
        {"sqlite_parameter", JetTextKind::Expression, "x = ?", kJetSyntaxInExpression},
        {"sqlite_named_parameter", JetTextKind::Expression, "x = :a", kJetSyntaxInExpression},
        {"subquery_in_filter", JetTextKind::Expression, "x IN (SELECT y FROM t)", kJetSyntaxInExpression},
        {"unknown_function", JetTextKind::Expression, "load_extension(\"x\") = 1", kJetUndefinedFunction},
        {"jet_function_not_supported", JetTextKind::Expression, "IIf(a, 1, 2) = 1", kJetUndefinedFunction},
        {"concatenation", JetTextKind::Expression, "a & b = \"x\"", kJetSyntaxInExpression},
        {"bad_date", JetTextKind::Expression, "d = #13/1/2001#", kJetSyntaxInExpression},
        {"feb_30", JetTextKind::Expression, "d = #2/30/2001#", kJetSyntaxInExpression},
        {"unbalanced", JetTextKind::Expression, "(a = 1", kJetSyntaxInExpression},
        {"pragma", JetTextKind::Statement, "PRAGMA writable_schema = 1", kJetInvalidSql},
        {"attach", JetTextKind::Statement, "ATTACH \"x\" AS y", kJetInvalidSql},
        {"sort_with_expression", JetTextKind::OrderList, "a = 1", kJetSyntaxInExpression},
        {"unterminated_bracket", JetTextKind::Expression, "[abc = 1", kJetSyntaxInExpression},
        {"comment", JetTextKind::Expression, "a = 1 /* x */", kJetSyntaxInExpression},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = translateJet(c.jet, c.kind);
        // Prints the SQL that came out if a case is accepted after all.
        ASSERT_FALSE(t) << t->sql;
        EXPECT_EQ(t.error().code, c.error);
    }
}

TEST(JetSql, SimpleSelectKeepsJetTextOfItsClauses)
{
    // The clauses come back as written, brackets and * wildcards included, but without the words
    // WHERE and ORDER BY.
    const SimpleSelect s = parseSimpleSelect(
        "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ([ｷｬﾋﾞﾈｯﾄID] <> -1) AND ((名前 LIKE \"*a*\")) ORDER BY 名前ﾖﾐ ASC,名刺ID ASC");
    EXPECT_EQ(s.table, "名刺ﾃﾞｰﾀ");
    // An empty list stands for SELECT *; named columns are listed in their order.
    EXPECT_TRUE(s.columns.empty());
    EXPECT_EQ(s.where, "([ｷｬﾋﾞﾈｯﾄID] <> -1) AND ((名前 LIKE \"*a*\"))");
    EXPECT_EQ(s.orderBy, "名前ﾖﾐ ASC,名刺ID ASC");

    const SimpleSelect cols = parseSimpleSelect("SELECT 存在ﾁｪｯｸ, ﾊﾟｽ名 FROM 画像V30L10");
    EXPECT_EQ(cols.table, "画像V30L10");
    EXPECT_EQ(cols.columns, (std::vector<std::string>{"存在ﾁｪｯｸ", "ﾊﾟｽ名"}));

    // An empty table name signals that the statement is not a simple select. Grouping, a second
    // table and an aggregate each lead to it.
    EXPECT_TRUE(parseSimpleSelect("SELECT 分類 FROM 一覧 GROUP BY 分類").table.empty());
    EXPECT_TRUE(parseSimpleSelect("SELECT a FROM t1, t2").table.empty());
    EXPECT_TRUE(parseSimpleSelect("SELECT Count(*) FROM t").table.empty());
}

} // namespace
} // namespace kv::dao
