#include "ControllerFixture.h"

#include "Wavelore/Models/ModelContext.h"

#include <QSignalSpy>

using namespace Wavelore;
using ControllerFixture::ControllerTest;

using ControllerState = ControllerTest;

TEST_F(ControllerState, StartsFromTheStoredImportFormatAndWritesEveryAssignmentBack)
{
    preferences.setDefaultImportFormat(ImportFormat::video);
    AppController& app = makeController();
    EXPECT_EQ(app.importFormat(), ImportFormat::video);

    QSignalSpy changed(&app, &AppController::importFormatChanged);
    QSignalSpy written(&settings, &Platform::SettingsStore::valueChanged);
    app.setImportFormat(ImportFormat::video);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(written.count(), 1);
    app.setImportFormat(ImportFormat::both);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(preferences.defaultImportFormat(), ImportFormat::both);
}
