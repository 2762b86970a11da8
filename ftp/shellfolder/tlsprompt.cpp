#include "ftp/shellfolder/tlsprompt.h"

#include "platform/ftp/trust.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

namespace kvraftp {

namespace {

bool askUser(const kv::ftp::CertificateQuestion& q)
{
    const std::string text = "サーバ「" + q.host + ":" + std::to_string(q.port) +
                             "」の証明書は、信頼された発行元で確認できませんでした。\n"
                             "理由: " + q.reason + "\n" +
                             "発行先: " + q.subject + "\n" +
                             "SHA-256 フィンガープリント:\n" + q.fingerprint + "\n\n"
                             "この証明書を信頼して接続しますか？\n"
                             "（この回答はこのサーバと証明書について記憶されます）";
    return kv::ui::messageBox(text, "セキュリティの警告", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

} // namespace

std::function<bool(const kv::ftp::CertificateQuestion&)> certificatePrompt()
{
    return [](const kv::ftp::CertificateQuestion& q) {
        if (auto kept = kv::ftp::keptCertificateAnswer(q))
            return *kept;
        // A run with no windows (a batch, a command-line caller) has nobody to answer.
        if (!kv::ui::hasGui())
            return false;
        const bool answer = askUser(q);
        kv::ftp::keepCertificateAnswer(q, answer);
        return answer;
    };
}

std::string tlsFailureText(int sessionError, const std::string& detail)
{
    std::string text;
    if (sessionError == kv::ftp::kErrTlsRefused)
        text = "このホストは暗号化（TLS）接続が必須に設定されていますが、サーバが暗号化接続に応じませんでした。\n"
               "パスワードを送らずに接続を中止しました。";
    else if (sessionError == kv::ftp::kErrTls)
        text = "サーバとの暗号化（TLS）接続を確立できなかったため、接続を中止しました。";
    else
        return {};
    if (!detail.empty())
        text += "\n\n" + detail;
    return text;
}

} // namespace kvraftp
