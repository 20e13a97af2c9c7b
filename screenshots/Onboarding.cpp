// The onboarding window, one picture per step: the welcome with the large hero, the source
// choice in the middle of a capture pulse, how it works for files, where you listen, and the
// start actions.
#include "ScreenshotSupport.h"

#include "Platform/Async/Clock.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/Onboarding/AnimationViews.h"
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"
#include "Wavelore/Views/Onboarding/OnboardingWindow.h"

#include "support/FakePorts.h"

#include <QDir>
#include <QNetworkAccessManager>

using namespace Wavelore;

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    const QString root = session.dataHome() + QStringLiteral("/onboarding");
    QDir().mkpath(root);
    std::unique_ptr<ModelContainer> container = ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    StorageManager storage(root);
    QNetworkAccessManager network;
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Preferences preferences(settings);
    OnlineHostingClient hosting([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeFileManager fileManager;
    TestSupport::FakeUrlOpener urlOpener;
    AppWindowRegistry windows;
    AppServices services{container->mainContext(), storage, Platform::Clock::shared(), network, settings, preferences,
                         hosting, clipboard, fileDialogs, fileManager, urlOpener, windows};
    services.serverPort = 0;
    AppController controller(services);

    OnboardingWindow window(controller, preferences);
    // A fixed moment, so the pictures are the same on every run.
    const QDateTime moment(QDate(2026, 5, 4), QTime(10, 0, 3), Qt::UTC);
    window.hero().setClock([moment] { return moment; });
    window.listenWithStep().soundwave().setClock([moment] { return moment; });

    session.save(window, QStringLiteral("Onboarding-1-welcome"), 900, 650);
    window.model().goNext();
    window.model().pick(OnboardingSource::youtube, moment.addMSecs(-500));
    session.settle(700);
    session.save(window, QStringLiteral("Onboarding-2-your-pick"), 900, 650);
    window.model().pick(OnboardingSource::files, moment.addSecs(-60));
    window.model().goNext();
    session.save(window, QStringLiteral("Onboarding-3-how-it-works"), 900, 650);
    window.model().goNext();
    session.save(window, QStringLiteral("Onboarding-4-where-you-listen"), 900, 650);
    window.model().goNext();
    session.settle(1000);
    session.save(window, QStringLiteral("Onboarding-5-get-started"), 900, 650);
    return session.exitCode();
}
