/*
 * Turns a message number and an optional context into a finished text, and gets an answer for it
 * from either an installed sink or the platform's message box. The number is looked up in a
 * constant table that supplies the wording and a default icon; an unknown number still produces a
 * message, with a general text and a log warning. The sink is the only state that changes, is
 * shared by all threads and is reached under one mutex. That mutex is released before the sink or
 * the box runs, because either may take long or call back into the library.
 */
#include "companions/V7idized/V7idized.h"

#include "platform/base/log.h"
#include "platform/ui/msgbox.h"

#include <mutex>
#include <string_view>

namespace {

// The values are the message-box icon flags themselves, so flagsFor can OR them straight into a
// style.
enum Icon : unsigned { kError = MB_ICONEXCLAMATION, kStop = MB_ICONSTOP, kAsk = MB_ICONQUESTION, kInfo = MB_ICONINFORMATION };

// The text is a view of a string literal, which lives as long as the process, so an entry owns
// nothing and the table can be constexpr.
struct Entry {
    int number;
    unsigned icon;
    std::string_view text;   // "%s" marks where the context goes
};

// The catalogue, by number. A context without a "%s" in its text is shown on a line of its own
// below the message.
constexpr Entry kCatalogue[] = {
    {257, kStop, "メモリが不足しています。\n他のアプリケーションを終了してから、もう一度実行してください。"},
    {258, kError, "ディスクの空き容量が不足しているため、ファイルを書き込めません。"},
    {259, kError, "ファイルの処理中にエラーが発生しました。"},
    {261, kError, "白黒２値の画像ではないため、%sを実行できません。"},
    {263, kError, "作業用フォルダのドライブに十分な空き容量がありません。\n不要なファイルを削除してから、もう一度実行してください。"},
    {264, kError, "指定されたドライブ（%s）は使用できません。\nハードディスクを指定してください。"},
    {265, kError, "ライブラリ（%s）を読み込めません。"},
    {513, kError, "スキャナからの読み取りに失敗しました。"},
    {519, kError, "ファイルの形式が正しくないため、読み込めません。"},
    {520, kError, "画像の幅または高さが小さすぎます。\n32 ピクセル以上の範囲を指定してください。"},
    {772, kError, "フォルダのパスが長すぎます。\nパスは 220 文字以内にしてください。"},
    {1281, kError, "連携するプログラムが見つかりません。"},
    {1288, kError, "指定されたファイルが存在しません。"},
    {1289, kError, "指定されたプログラムにはアイコンがありません。"},
    {1290, kError, "これ以上登録できません。\n登録できるのは 20 件までです。"},
    {1291, kAsk, "画像の範囲外にある編集情報は削除されます。\nよろしいですか？"},
    {1299, kError, "文字認識を行う文書は１つだけ選択してください。"},
    {1300, kError, "文書が選択されていません。"},
    {4353, kStop, "メモリが不足しています。\n他のアプリケーションを終了してから、もう一度実行してください。"},
    {4354, kError, "ディスクの空き容量が不足しています。\n不要なファイルを削除してから、もう一度実行してください。"},
    {4355, kStop, "内部エラーが発生しました。（%s）"},
    {4356, kError, "ディスクの空き容量が不足しているため、処理を続行できません。（%s）"},
    {4609, kError, "スキャンした文書を格納できません。\nフォルダを選択してから、もう一度実行してください。"},
    {4615, kError, "ファイルを開けません。"},
    {4616, kError, "この画像は選択されたファイル形式では保存できません。"},
    {4617, kError, "同じ名前のファイルが既に開かれています。"},
    {4618, kError, "読み取り専用のファイルには保存できません。"},
    {4619, kError, "ファイルの情報を取得できません。"},
    {4620, kAsk, "同じ名前のファイルが既に存在します。\n上書きしてもよろしいですか？"},
    {4621, kError, "ファイルの読み込みに失敗しました。"},
    {4622, kError, "選択された文書の情報を取得できません。"},
    {4623, kAsk, "ファイルが見つからないか、読み取り専用のため保存できません。\n変更を破棄して閉じてもよろしいですか？"},
    {4624, kAsk, "変更を保存しますか？"},
    {4865, kError, "処理に必要な部品を作成できません。（%s）"},
    {4866, kError, "ファイルが見つからないか、ファイルの情報を取得できません。"},
    {4871, kError, "束ね処理に失敗しました。（%s）"},
    {4873, kError, "束ねの取り消しに失敗しました。（%s）"},
    {4874, kError, "ばらし処理に失敗しました。（%s）"},
    {4876, kError, "ばらしの取り消しに失敗しました。（%s）"},
    {4877, kError, "ページの取り出しに失敗しました。（%s）"},
    {4879, kError, "ページの取り出しの取り消しに失敗しました。（%s）"},
    {4881, kError, "このファイル形式はばらすことができません。"},
    {4882, kError, "HTML形式の文書を作成できません。"},
    {4883, kError, "HTML形式の文書に画像を追加できません。"},
    {4901, kError, "作業ウィンドウのフォルダが指定されていないか、存在しません。"},
    {4902, kError, "サムネイルのフォルダが指定されていないか、存在しません。"},
    {4904, kError, "サムネイル画像を作成できません。"},
    {4907, kError, "フォルダが見つかりません。\n削除または移動された可能性があります。"},
    {4909, kError, "サポートされていないファイルです。"},
    {4910, kError, "ファイル名が長すぎます。\nファイル名は %s 文字以内にしてください。"},
    {4911, kError, "フォルダのパスが長すぎるため、新しいフォルダを作成できません。"},
    {4913, kError, "ファイルのパスが長すぎるため、処理できません。"},
    {4914, kAsk, "選択された文書を削除します。\nよろしいですか？"},
    {4915, kAsk, "元に戻す先に同じ名前のファイルがあります。\n%s\n\n［はい］上書きする（今あるファイルはごみ箱へ）\n［いいえ］名前を変えて両方残す\n［キャンセル］元に戻さない"},
    {5121, kError, "入力された内容が正しくありません。"},
    {5126, kError, "入力されていない項目があります。"},
    {5128, kAsk, "選択されたキーワードを削除します。\nよろしいですか？"},
    {5377, kError, "カタログの読み込みに失敗しました。"},
    {5378, kError, "カタログの書き込みに失敗しました。"},
    {5380, kError, "キーワードを読み込めません。"},
    {5381, kError, "キーワードをキーワード一覧に登録できません。"},
    {5386, kAsk, "カタログが他のプログラムで使用中です。\n再試行しますか？"},
    {5387, kAsk, "カタログが古い形式です。\n新しい形式に変換しますか？"},
    {5388, kAsk, "コピー元またはコピー先のカタログが古い形式です。\n新しい形式に変換しますか？"},
    {5389, kError, "このフォルダのカタログは新しいバージョンで作成されているため、使用できません。"},
    {5390, kError, "コピー先のカタログは新しいバージョンで作成されているため、使用できません。"},
    {5391, kError, "キーワードを引き継ぐことができませんでした。"},
    {5396, kError, "サンプルのファイルはカタログに登録されていません。"},
    {5397, kError, "カタログが壊れていたため、新しいカタログを作成しました。\n壊れたカタログは次の名前で残してあります。そこに登録されていたキーワードは読み込めず、失われました。\n%s"},
    {5634, kAsk, "貼り付けた画像が確定していません。\n確定してから保存しますか？"},
    {5635, kError, "画像の処理に失敗しました。（%s）"},
    {5638, kError, "画像の処理に失敗しました。（%s）"},
    {5641, kError, "一時ファイルを作成できません。"},
    {5643, kError, "画像を読み込めません。"},
    {5644, kAsk, "画像の範囲外にある編集情報は削除されます。\nよろしいですか？"},
    {5645, kError, "範囲は１つだけ選択してください。"},
    {5646, kError, "印刷に失敗しました。"},
    {5647, kError, "貼り付ける範囲がありません。"},
    {5648, kError, "これ以上貼り付けることはできません。"},
    {5649, kError, "貼り付ける範囲がありません。"},
    {5650, kError, "クリップボードの操作に失敗しました。"},
    {5652, kError, "画像ファイルの処理に失敗しました。（%s）"},
    {5889, kError, "表示中のページがありません。"},
    {5890, kError, "編集した画像を元の文書に戻せません。\n文書が閉じられています。"},
    {5891, kError, "画像を送ることができませんでした。"},
    {5897, kAsk, "貼り付けた画像は破棄されます。\nよろしいですか？"},
    {5898, kAsk, "編集情報は保存されません。\nよろしいですか？"},
    {8001, kError, "これ以上ページを開くことはできません。\n同時に開けるのは %s ページまでです。"},
    {8002, kError, "同じページは選択できません。"},
};

// Scans from the top and returns the first match, or null for an unknown number. The pointer leads
// into the constant table and stays valid.
const Entry* find(int number)
{
    for (const Entry& e : kCatalogue)
        if (e.number == number)
            return &e;
    return nullptr;
}

constexpr const char* kCaption = "Kelvara Pro";

// A local static is built on first use, and safely so between threads, which lets code that runs
// during static initialisation set a sink or show a message.
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

// Read or replace this only with sinkMutex held. An empty function means that the platform's box
// is used.
ZuvMessageSink& sink()
{
    static ZuvMessageSink s;
    return s;
}

// Every kind a caller passes is a message-box style; anything else shows OK.
UINT flagsFor(int kind, unsigned icon)
{
    // The lowest four bits choose the buttons and the next four the icon. Kind 36 is 0x24: buttons
    // 4 (Yes/No) and icon 0x20 (question).
    UINT flags = UINT(kind) & 0xFFFF;
    // Only the button bits are cleared, so an icon in the kind survives. Kind 7 becomes 0, a plain
    // OK box.
    if ((flags & 0xF) > MB_RETRYCANCEL)
        flags &= ~0xFu;
    // The catalogue's icon is used only when the kind brings none. Kind 4 with a kAsk entry gives
    // 0x04 | 0x20 = 0x24, while kind 33 keeps its own icon.
    if (!(flags & 0xF0))
        flags |= icon;
    return flags;
}

} // namespace

// A null context counts as an empty one: a placeholder is then replaced by nothing, and a text
// without a placeholder gets no extra line.
std::string zuvMessageText(int number, const char* context)
{
    const std::string ctx = context ? context : "";
    const Entry* e = find(number);
    // The view is copied into a string because the text is edited in place below. Only the first
    // "%s" is filled and the result is not searched again, so a "%s" inside the context stays
    // visible.
    std::string text = e ? std::string(e->text) : "エラーが発生しました。（メッセージ番号 " + std::to_string(number) + "）";
    // The context is put in as it stands: it is never a format, so a path holding "%" shows as is.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, ctx);
    else if (!ctx.empty())
        text += "\n\n" + ctx;
    return text;
}

bool zuvHasMessage(int number)
{
    // Lets a caller tell a catalogued number from an unknown one, since zuvMessageText returns a
    // text for both.
    return find(number) != nullptr;
}

// The exchange happens under one lock, so two threads setting sinks cannot both receive the same
// old one. A message already being answered works on its own copy and may still finish in the old
// sink after this returns.
ZuvMessageSink zuvSetMessageSink(ZuvMessageSink s)
{
    std::lock_guard lock(sinkMutex());
    ZuvMessageSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

// The sink or box is given the composed text, and its answer is returned unchanged. The last
// argument is ignored.
int zuvDspMessage(int number, int kind, const char* context, int)
{
    try {
        const Entry* e = find(number);
        // An unknown number is only logged; the message still goes out, so the user sees the
        // number and the context.
        if (!e)
            kv::log::warning("V7idized", "message " + std::to_string(number) + " is not in the catalogue");
        ZuvMessage m;
        m.number = number;
        m.kind = kind;
        m.context = context ? context : "";
        m.text = zuvMessageText(number, context);
        m.caption = kCaption;
        ZuvMessageSink s;
        {
            std::lock_guard lock(sinkMutex());
            // The sink is copied under the lock and called after it. The mutex is not recursive,
            // so a sink that showed a message or replaced itself with the lock held would
            // deadlock.
            s = sink();
        }
        // The sink sees the kind as the caller passed it, without the icon and button changes that
        // flagsFor makes for the real box.
        if (s)
            return s(m);
        // A number without an entry gets the exclamation icon, unless the kind names another.
        return kv::ui::messageBox(m.text, m.caption, flagsFor(kind, e ? e->icon : unsigned(kError)));
    } catch (...) {
        // Nothing may cross the library boundary; a box that cannot be shown answers Cancel.
        return IDCANCEL;
    }
}

void imfb_msg(int number, const char* context)
{
    // Kind 0 has the OK button alone, so there is no choice to report and the answer is dropped.
    zuvDspMessage(number, 0, context, 0);
}
