#pragma once

#include "Wavelore/Views/Onboarding/OnboardingWindow.h"

namespace Wavelore {

class AppController;
class AppWindowRegistry;
class Preferences;

inline const QString kOnboardingWindowID = QStringLiteral("onboarding");

// Registers the onboarding window under "onboarding". With it registered, the program's first
// window (AppDelegate::bringForward) is the onboarding on a fresh home and the main window once
// onboarding was completed; "Redo Onboarding" opens it again with openWindow("onboarding").
void registerOnboardingWindow(AppWindowRegistry& windows, AppController& controller, Preferences& preferences,
                              OnboardingHooks hooks);

} // namespace Wavelore
