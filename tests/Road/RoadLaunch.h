#pragma once

#include "support/LaunchedProgram.h"
#include "support/OwnedProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace RoadFixture {

// The real program, launched as a person launches it, in a home of its own whose library is
// `library`, on the session bus at `busAddress` (none by default) and with no display. The
// library's downloader is the tests' stand-in, so the launch never fetches one.
inline void launchProgramOnLibrary(QProcess& program, const QTemporaryDir& home, const QString& library,
                                   const QString& busAddress = QStringLiteral("unix:path=/nonexistent/no-bus"))
{
    QDir().mkpath(home.filePath(QStringLiteral("data")));
    ASSERT_TRUE(QFile::link(library, home.filePath(QStringLiteral("data/Wavelore"))));
    const QString tool = library + QStringLiteral("/Tools/yt-dlp");
    if (!QFileInfo::exists(tool)) {
        QDir().mkpath(QFileInfo(tool).path());
        ASSERT_TRUE(QFile::copy(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/fake-yt-dlp.py"), tool));
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment = TestSupport::launchEnvironment(home.path(), busAddress);
    // What the test's own downloader acts out is not the launch's to act.
    environment.remove(QStringLiteral("WAVELORE_FAKE_SCENARIO"));
    program.setProcessEnvironment(environment);
    program.setStandardInputFile(QProcess::nullDevice());
    TestSupport::endWithTheTest(program);
    program.start(QStringLiteral(WAVELORE_PROGRAM), {});
}

} // namespace RoadFixture
