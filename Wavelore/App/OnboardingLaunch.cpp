/*
 * Hands the window registry a factory for the onboarding window.
 */
#include "Wavelore/App/OnboardingLaunch.h"

#include "Wavelore/App/AppWindowRegistry.h"

namespace Wavelore {

void registerOnboardingWindow(AppWindowRegistry& windows, AppController& controller, Preferences& preferences,
                              OnboardingHooks hooks)
{
    // Controller and preferences are captured by reference and must outlive the factory; hooks are
    // copied, so later changes to the caller's don't reach it.
    windows.registerWindow(
        kOnboardingWindowID,
        [&controller, &preferences, hooks](const QVariant&) -> QWidget* {
            return new OnboardingWindow(controller, preferences, hooks);
        },
        {}, AppWindowRegistry::CloseKeys::windowsOwn);
}

} // namespace Wavelore
