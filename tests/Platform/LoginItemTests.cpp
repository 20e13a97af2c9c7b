/*
 * Checks that LoginItem switches starting at login on and off by writing and removing an autostart
 * desktop entry. The written file is judged by outside readers, desktop-file-validate for its form
 * and GLib for the program it starts, so the escaping is not measured against itself. isEnabled is
 * then fed edited files to show that it goes by the file's contents rather than just its presence.
 */
#include "Platform/Error.h"
#include "Platform/LoginItem.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// The Exec line's program as GLib reads it when the session starts the entry.
QString programStartedBy(const QString& entryPath)
{
    // The entry is unpacked in layers: get_string undoes the key file's backslash escapes, the
    // replace turns a doubled percent sign into one, and shell_parse_argv removes the quoting.
    // Just argv[0] is printed, without a line end, so it can be compared exactly.
    const QString script = QStringLiteral(
        "import sys, gi\n"
        "gi.require_version('GLib', '2.0')\n"
        "from gi.repository import GLib\n"
        "kf = GLib.KeyFile()\n"
        "kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
        "ok, argv = GLib.shell_parse_argv(kf.get_string('Desktop Entry', 'Exec').replace('%%', '%'))\n"
        "sys.stdout.buffer.write(argv[0].encode('utf-8'))\n");
    const auto result = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script, entryPath});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput);
}

} // namespace

TEST(LoginItem, WritesAValidAutostartEntryThatStartsTheExecutable)
{
    QTemporaryDir dir;
    // From plain to awkward: the third path holds quotes, a dollar sign, backticks, a backslash
    // and a percent sign, which have a meaning of their own in an Exec line.
    const QStringList executables{
        QStringLiteral("/usr/bin/wavelore"),
        QStringLiteral("/opt/My Apps/wave lore"),
        QStringLiteral("/tmp/odd \"quote\" $HOME `x` back\\slash 100%/wavelore"),
    };
    for (const QString& executable : executables) {
        const LoginItem item(dir.filePath(QStringLiteral("config/autostart")), QStringLiteral("wavelore"), executable);
        EXPECT_FALSE(item.isEnabled());
        item.setEnabled(true);
        ASSERT_TRUE(QFile::exists(item.entryPath()));
        EXPECT_TRUE(item.entryPath().endsWith(QStringLiteral("/config/autostart/wavelore.desktop")));
        EXPECT_TRUE(item.isEnabled());

        const auto validation =
            TestSupport::runProcess(QStringLiteral("desktop-file-validate"), {item.entryPath()});
        EXPECT_EQ(validation.exitCode, 0);
        // The validator may print remarks and still exit with 0, so its output has to be empty
        // too.
        EXPECT_TRUE(validation.standardOutput.isEmpty()) << validation.standardOutput.toStdString();
        EXPECT_EQ(programStartedBy(item.entryPath()), executable);

        item.setEnabled(false);
        EXPECT_FALSE(QFile::exists(item.entryPath()));
        EXPECT_FALSE(item.isEnabled());
        // Switching off twice is not an error.
        item.setEnabled(false);
    }
}

TEST(LoginItem, AnEntrySwitchedOffInTheSessionReadsAsDisabled)
{
    QTemporaryDir dir;
    const LoginItem item(dir.path(), QStringLiteral("wavelore"), QStringLiteral("/usr/bin/wavelore"));
    const QByteArray valid = item.entryContents();
    // Lines added at the end belong to the last group of the file. Hidden=true straight after the
    // valid entry therefore disables the item, while the same line under another group leaves it
    // enabled.
    const struct {
        QByteArray contents;
        bool enabled;
    } cases[] = {
        {valid, true},
        {valid + "Hidden=true\n", false},
        {valid + "Hidden=false\n", true},
        {QByteArray(valid).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"), false},
        {valid + "[Desktop Action other]\nHidden=true\n", true},
        {"not a desktop entry\n", false},
    };
    for (const auto& c : cases) {
        TestSupport::writeFile(item.entryPath(), c.contents);
        EXPECT_EQ(item.isEnabled(), c.enabled) << c.contents.toStdString();
    }
}

TEST(LoginItem, FailureToWriteIsAnErrorNamingThePlace)
{
    QTemporaryDir dir;
    // A plain file where the autostart folder should be.
    TestSupport::writeFile(dir.filePath(QStringLiteral("autostart")), "x");
    const LoginItem item(dir.filePath(QStringLiteral("autostart")), QStringLiteral("wavelore"),
                         QStringLiteral("/usr/bin/wavelore"));
    try {
        item.setEnabled(true);
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(dir.filePath(QStringLiteral("autostart"))))
            << error.message().toStdString();
    }
    EXPECT_FALSE(item.isEnabled());
}
