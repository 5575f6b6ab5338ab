#include "guide/SetupGuideStep.h"

namespace pavlune::setup_guide {

namespace {

struct Row {
    std::string_view label;
    AnalyticsScreen screen;
    std::string_view heading;
    std::string_view subheading;
};

// Texts that name the other platform's computer, editor or menus have keys of their own here.
const std::array<Row, 7> rows = {{
    {"iPhone / iPadアプリ", AnalyticsScreen::guideMobileApp, "iPhone / iPadアプリを入手します",
     "このコンピューターから送った印刷データをiPhone / iPadアプリで受信・閲覧・手書きします。App Storeで入手してください。iPhone / "
     "iPadでQRコードを読み取るとApp Storeを開くことができます。"},
    {"アプリ側の初期設定", AnalyticsScreen::guideAppSetup, "iPhone / iPadアプリのガイドを進めます",
     "アプリの説明を読みながら、[Next] をタップして進めてください。必要な操作の案内が順に表示されます。"},
    {"このコンピューターでサインイン", AnalyticsScreen::guideSignIn, "このコンピューターでも同じAppleアカウントでサインインします",
     "iPhone / iPadアプリと同じアカウントを使うことで、このコンピューターから送った印刷データを受信できます。"},
    {"サンプルを開く", AnalyticsScreen::guideSample, "サンプルのテキストファイルを印刷してみましょう",
     "下のボタンを押すと「Brelwick Print Sample.txt」がテキストエディターで開きます。"},
    {"印刷・受信の確認", AnalyticsScreen::guidePrintCheck, "テキストエディターが開いたら、印刷してみましょう",
     "いま開いている印刷サンプルを「パヴルン 仮想プリンター」で印刷してください。"},
    {"手書き・このコンピューターへ戻す", AnalyticsScreen::guideDownload, "iPhone / iPadで手書きして、このコンピューターへ戻してみましょう",
     "いま届いた印刷物に何か手書きしてみてください。手書き済みPDFをこのコンピューターの「ドキュメントのダウンロード」から保存できます。"},
    {"利用許諾の確認", AnalyticsScreen::guideTerms, "利用許諾とプライバシーポリシーのご案内",
     "セットアップを完了する前に、以下の内容をご確認ください。"},
}};

const Row& row(SetupGuideStep step) { return rows[static_cast<std::size_t>(rawValue(step))]; }

}  // namespace

int rawValue(SetupGuideStep step) { return static_cast<int>(step); }

std::optional<SetupGuideStep> stepFromRaw(int raw) {
    if (raw < 0 || raw >= static_cast<int>(allSteps.size())) return std::nullopt;
    return allSteps[static_cast<std::size_t>(raw)];
}

std::optional<SetupGuideStep> stepBefore(SetupGuideStep step) { return stepFromRaw(rawValue(step) - 1); }
std::optional<SetupGuideStep> stepAfter(SetupGuideStep step) { return stepFromRaw(rawValue(step) + 1); }

std::string_view labelKey(SetupGuideStep step) { return row(step).label; }
AnalyticsScreen analyticsScreen(SetupGuideStep step) { return row(step).screen; }

std::string analyticsStep(SetupGuideStep step) {
    std::string_view raw = rawValue(analyticsScreen(step));
    constexpr std::string_view prefix = "guide_";
    if (raw.starts_with(prefix)) raw.remove_prefix(prefix.size());
    return std::string(raw);
}

std::string_view headingKey(SetupGuideStep step, bool troubleshooting) {
    if (step == SetupGuideStep::printResult && troubleshooting) return "うまくいかないとき";
    return row(step).heading;
}

std::string_view subheadingKey(SetupGuideStep step, bool troubleshooting) {
    if (step == SetupGuideStep::printResult && troubleshooting) return "印刷データが届かないときは、上から順に確認してください。";
    return row(step).subheading;
}

Footer footer(SetupGuideStep step, bool signedIn, bool termsAccepted, bool agreed) {
    Footer f;
    f.showsSkip = step != SetupGuideStep::agreement;
    f.backEnabled = step != SetupGuideStep::mobileApp;
    f.hasForward = step != SetupGuideStep::firstPrint && step != SetupGuideStep::printResult &&
                   step != SetupGuideStep::documentDownload;
    if (!f.hasForward) return f;
    f.forwardKey = "次へ";
    if (step == SetupGuideStep::agreement) {
        f.forwardKey = termsAccepted ? "完了" : "同意して完了";
        f.forwardEnabled = termsAccepted || agreed;
    } else if (step == SetupGuideStep::macSignIn) {
        f.forwardEnabled = signedIn;
    }
    return f;
}

}  // namespace pavlune::setup_guide
