// The onboarding window, one picture per step: the welcome with the large hero, the source
// choice in the middle of a capture pulse, how it works for files, where you listen, and the
// start actions.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Wavelore/Views/Onboarding/AnimationViews.h"
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"
#include "Wavelore/Views/Onboarding/OnboardingWindow.h"

using namespace Wavelore;

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    Library library(session.dataHome() + QStringLiteral("/onboarding"));

    // The program's onboarding window, as a fresh home shows it.
    library.program->windows().openWindow(QStringLiteral("onboarding"));
    auto& window = *qobject_cast<OnboardingWindow*>(library.program->windows().window(QStringLiteral("onboarding")));
    // A fixed moment, so the pictures are the same on every run.
    const QDateTime moment(QDate(2026, 5, 4), QTime(10, 0, 3), Qt::UTC);
    window.hero().setClock([moment] { return moment; });
    window.listenWithStep().soundwave().setClock([moment] { return moment; });

    session.save(window, QStringLiteral("Onboarding-1-welcome"), 900, 650);
    window.model().goNext();
    window.model().pick(OnboardingSource::youtube, moment.addMSecs(-500));
    session.settle(700);
    session.save(window, QStringLiteral("Onboarding-2-your-pick"), 900, 650);
    // The podcasts' steps draw symbols that stock desktop themes lack.
    window.model().pick(OnboardingSource::rss, moment.addSecs(-60));
    window.model().goNext();
    session.save(window, QStringLiteral("Onboarding-3-how-it-works-podcasts"), 900, 650);
    window.model().goBack();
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
