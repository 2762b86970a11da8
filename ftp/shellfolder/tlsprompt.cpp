#include "ftp/shellfolder/tlsprompt.h"

#include "platform/ftp/trust.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

namespace kvraftp {

namespace {

bool askUser(const kv::ftp::CertificateQuestion& q)
{
    // A certificate other than the one trusted before: both fingerprints, and No unless the person
    // knows the server's certificate was renewed.
    if (!q.previousFingerprint.empty()) {
        const std::string changed = "サーバ「" + q.host + ":" + std::to_string(q.port) +
                                    "」の証明書が、前回信頼した証明書から変わっています。\n"
                                    "サーバの証明書が更新されたほか、第三者がサーバになりすましている可能性があります。\n\n"
                                    "前回信頼した証明書の SHA-256 フィンガープリント:\n" + q.previousFingerprint + "\n"
                                    "今回の証明書の SHA-256 フィンガープリント:\n" + q.fingerprint + "\n"
                                    "発行先: " + q.subject + "\n\n"
                                    "証明書の更新を確認できた場合だけ、新しい証明書を信頼して接続してください。\n"
                                    "新しい証明書を信頼して接続しますか？";
        return kv::ui::messageBox(changed, "セキュリティの警告", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    }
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
        // A No to a changed certificate is asked again next time (it may prove a renewal).
        if (answer || q.previousFingerprint.empty())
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
