/*
 * Checks the preferences against a real JSON settings file: key order, defaults, stored types,
 * change notices and the launch-at-login entry. A table of settings with type-erased readers and
 * writers lets several tests loop over bools, numbers and enums alike. The fixture installs its
 * own store as the shared one, through which Preferences::shared() reads and writes; reopening
 * swaps in a new store on the same path. The launch-at-login tests use no fixture and work on the
 * autostart folder below the configuration home.
 */
#include "Wavelore/Models/Preferences.h"

#include "Platform/LoginItem.h"
#include "Platform/Paths.h"
#include "Platform/Settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Wavelore;

namespace {

// One setting as the tests see it: its key, its value as text, its default and another value.
struct Setting {
    // Serves both as the expected entry in Preferences::keys() and as the name of the value in the
    // JSON file.
    QString key;
    std::function<QString(const Preferences&)> read;
    QString defaultText;
    // Writes the value that otherText and otherStored describe. It has to differ from the default,
    // or the restart test could not tell a stored value from an absent one.
    std::function<void(Preferences&)> writeOther;
    QString otherText;
    // Besides being the expected JSON value, its kind steers the default test: a string marks an
    // enum setting and so decides which wrong value is planted.
    nlohmann::json otherStored;
};

QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString text(qint64 value)
{
    return QString::number(value);
}

// Takes any argument that is not exactly bool or qint64. A plain int would land here too, because
// the template matches it without a conversion, which is why INT_SETTING casts its default to
// qint64.
template<typename E>
QString text(E value)
{
    return rawValue(value);
}

// The name is used twice, as the JSON key and as the getter. The other value is the negated
// default: autoSyncEnabled defaults to true, so false is written and JSON false is expected.
#define BOOL_SETTING(name, Setter, defaultValue)                                                                       \
    Setting                                                                                                            \
    {                                                                                                                  \
        QStringLiteral(#name), [](const Preferences& p) { return text(p.name()); }, text(defaultValue),               \
            [](Preferences& p) { p.Setter(!(defaultValue)); }, text(!(defaultValue)), nlohmann::json(!(defaultValue))  \
    }
// 4242 differs from the integer defaults in the table (30, 10, 6, 180 and 3), so one other value
// serves all these rows.
#define INT_SETTING(name, Setter, defaultValue)                                                                        \
    Setting                                                                                                            \
    {                                                                                                                  \
        QStringLiteral(#name), [](const Preferences& p) { return text(p.name()); }, text(qint64(defaultValue)),       \
            [](Preferences& p) { p.Setter(4242); }, QStringLiteral("4242"), nlohmann::json(4242)                       \
    }
// Enums are expected in the file as the text rawValue() gives, not as a number. The other case
// must be named by hand, since an enum has no natural opposite.
#define ENUM_SETTING(name, Setter, defaultValue, other)                                                                \
    Setting                                                                                                            \
    {                                                                                                                  \
        QStringLiteral(#name), [](const Preferences& p) { return text(p.name()); }, text(defaultValue),               \
            [](Preferences& p) { p.Setter(other); }, text(other), nlohmann::json(text(other).toStdString())           \
    }

// The rows stand in the order Preferences::keys() must return. A new setting goes in at the same
// position here, and the count in the key test rises with it.
const std::vector<Setting>& settings()
{
    static const std::vector<Setting> all{
        BOOL_SETTING(autoSyncEnabled, setAutoSyncEnabled, true),
        INT_SETTING(autoSyncIntervalMinutes, setAutoSyncIntervalMinutes, 30),
        BOOL_SETTING(syncRequiresPower, setSyncRequiresPower, false),
        BOOL_SETTING(defaultAutoDeleteEnabled, setDefaultAutoDeleteEnabled, true),
        ENUM_SETTING(autoDeletePolicy, setAutoDeletePolicy, AutoDeletePolicy::age, AutoDeletePolicy::count),
        INT_SETTING(autoDeleteRetentionDays, setAutoDeleteRetentionDays, 30),
        INT_SETTING(autoDeleteKeepCount, setAutoDeleteKeepCount, 10),
        ENUM_SETTING(defaultImportFormat, setDefaultImportFormat, ImportFormat::audio, ImportFormat::both),
        ENUM_SETTING(youtubeResolution, setYoutubeResolution, YouTubeResolution::p720, YouTubeResolution::p1080),
        BOOL_SETTING(newEpisodeNotificationsEnabled, setNewEpisodeNotificationsEnabled, true),
        BOOL_SETTING(defaultFeedOnline, setDefaultFeedOnline, false),
        ENUM_SETTING(preferredPodcastApp, setPreferredPodcastApp, PreferredPodcastApp::applePodcasts,
                     PreferredPodcastApp::pocketCasts),
        BOOL_SETTING(hasCompletedOnboarding, setHasCompletedOnboarding, false),
        BOOL_SETTING(generateChaptersEnabled, setGenerateChaptersEnabled, true),
        BOOL_SETTING(removeSponsorBlockSegments, setRemoveSponsorBlockSegments, true),
        BOOL_SETTING(sponsorRefreshEnabled, setSponsorRefreshEnabled, true),
        INT_SETTING(sponsorRefreshWindowHours, setSponsorRefreshWindowHours, 6),
        INT_SETTING(youtubeRSSDelayMinutes, setYoutubeRSSDelayMinutes, 180),
        BOOL_SETTING(removeChapterSponsors, setRemoveChapterSponsors, true),
        BOOL_SETTING(autoDeleteOriginals, setAutoDeleteOriginals, true),
        INT_SETTING(originalRetentionDays, setOriginalRetentionDays, 3),
    };
    return all;
}

#undef BOOL_SETTING
#undef INT_SETTING
#undef ENUM_SETTING

// Each test gets its own settings file, installed as the shared store.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No file exists at this path yet, which the first default check relies on. Only a raw
        // pointer is installed as the shared store; m_store keeps ownership.
        m_store = std::make_unique<Platform::SettingsStore>(settingsPath());
        Platform::SettingsStore::setSharedForTesting(m_store.get());
    }
    // Runs before the fixture's members are destroyed, so the shared pointer is withdrawn while
    // the store still exists.
    void TearDown() override { Platform::SettingsStore::setSharedForTesting(nullptr); }

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("Wavelore/settings.json")); }

    // Replaces the settings file by the given document and reads it afresh.
    void reopenWith(const QByteArray& document)
    {
        // The order matters: the old store is withdrawn before it is destroyed, and destroyed
        // before its file is replaced, so no store holding the old document is left when the new
        // one opens.
        Platform::SettingsStore::setSharedForTesting(nullptr);
        m_store.reset();
        TestSupport::writeFile(settingsPath(), document);
        m_store = std::make_unique<Platform::SettingsStore>(settingsPath());
        Platform::SettingsStore::setSharedForTesting(m_store.get());
    }

    void expectAllDefaults(const char* situation)
    {
        const Preferences& preferences = Preferences::shared();
        // Uses EXPECT, so one wrong default does not hide others further down the table.
        for (const Setting& setting : settings()) {
            EXPECT_EQ(setting.read(preferences).toStdString(), setting.defaultText.toStdString())
                << situation << ": " << setting.key.toStdString();
        }
    }

    // Declared before m_store and therefore destroyed after it: the store goes first, then its
    // folder.
    QTemporaryDir m_dir;
    std::unique_ptr<Platform::SettingsStore> m_store;
};

// Captures the lines of the "wavelore" log category while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The buffer is static because a Qt message handler is a plain function without an object.
        // Clearing it drops the lines of an earlier capture; two captures alive at once would
        // share it.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Messages of other categories are dropped while a capture lives, since nothing is passed on
    // to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && QByteArray(context.category) == "wavelore") {
            s_lines.append(message);
        }
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(PreferencesTest, KeysAreTheTwentyOneSettingsInOrder)
{
    QStringList expected;
    for (const Setting& setting : settings()) {
        expected << setting.key;
    }
    EXPECT_EQ(Preferences::keys(), expected);
    // Catches a setting removed from both lists, which the comparison above would let pass.
    EXPECT_EQ(expected.size(), 21);
}

TEST_F(PreferencesTest, EverySettingReadsItsDefaultWhenAbsentOrUnreadable)
{
    expectAllDefaults("no settings file");
    reopenWith("{}");
    expectAllDefaults("empty settings file");

    // Every key present but holding a value of the wrong type or an unknown enum text.
    nlohmann::json wrong = nlohmann::json::object();
    for (const Setting& setting : settings()) {
        // Enums get a number, the others the string "1". If that text were converted, an integer
        // would read 1 and a false default might turn true, so a lenient reader would show up.
        wrong[setting.key.toStdString()] = setting.otherStored.is_string() ? nlohmann::json(1) : nlohmann::json("1");
    }
    reopenWith(QByteArray::fromStdString(wrong.dump()));
    expectAllDefaults("wrong types");

    nlohmann::json odd = nlohmann::json::object();
    for (const Setting& setting : settings()) {
        // An empty string has the right type for an enum but names no case; null is a key that is
        // present without a value.
        odd[setting.key.toStdString()] = setting.otherStored.is_string() ? nlohmann::json("") : nlohmann::json(nullptr);
    }
    reopenWith(QByteArray::fromStdString(odd.dump()));
    expectAllDefaults("empty texts and nulls");

    reopenWith("not json at all");
    expectAllDefaults("damaged file");
    // Reading wrote nothing back.
    EXPECT_EQ(TestSupport::readFile(settingsPath()), QByteArray("not json at all"));
}

TEST_F(PreferencesTest, EnumTextsMatchExactly)
{
    const struct {
        const char* stored;
        AutoDeletePolicy expected;
    } cases[] = {{"count", AutoDeletePolicy::count}, {"age", AutoDeletePolicy::age},
                 {"Count", AutoDeletePolicy::age},   {" count", AutoDeletePolicy::age},
                 {"weeks", AutoDeletePolicy::age}};
    for (const auto& c : cases) {
        // Written straight to the store, past the setter, so the getter is shown to follow the
        // store without a reopening. The last three rows rule out case folding, trimming and
        // unknown names.
        m_store->setString(QStringLiteral("autoDeletePolicy"), QString::fromUtf8(c.stored));
        EXPECT_EQ(Preferences::shared().autoDeletePolicy(), c.expected) << c.stored;
    }
    m_store->setString(QStringLiteral("youtubeResolution"), QStringLiteral("p480"));
    EXPECT_EQ(Preferences::shared().youtubeResolution(), YouTubeResolution::p480);
    // The value before this was p480, so reading p720 shows a fall back to the default rather than
    // to the last valid value.
    m_store->setString(QStringLiteral("youtubeResolution"), QStringLiteral("480p"));
    EXPECT_EQ(Preferences::shared().youtubeResolution(), YouTubeResolution::p720);
}

TEST_F(PreferencesTest, WritesAreStoredWithTheirTypesAndSurviveARestart)
{
    Preferences& preferences = Preferences::shared();
    for (const Setting& setting : settings()) {
        setting.writeOther(preferences);
    }
    // The argument is read before reopenWith() destroys the old store, so the writes must already
    // be on disk by now.
    reopenWith(TestSupport::readFile(settingsPath()));
    for (const Setting& setting : settings()) {
        EXPECT_EQ(setting.read(Preferences::shared()).toStdString(), setting.otherText.toStdString())
            << setting.key.toStdString();
        // The text comparison cannot tell the number 4242 from the string "4242"; comparing the
        // JSON values can.
        EXPECT_EQ(m_store->jsonValue(setting.key), setting.otherStored) << setting.key.toStdString();
    }
}

TEST_F(PreferencesTest, EveryWriteNotifiesEveryInstanceEvenWhenUnchanged)
{
    Preferences view; // as a view holds its own instance
    QSignalSpy viewChanges(&view, &Preferences::changed);
    QSignalSpy storeWrites(m_store.get(), &Platform::SettingsStore::valueChanged);

    Preferences::shared().setAutoSyncIntervalMinutes(45);
    EXPECT_EQ(view.autoSyncIntervalMinutes(), 45);
    Preferences::shared().setAutoSyncIntervalMinutes(45);
    // The first write changes 30 to 45 and the second repeats 45, yet both count. ASSERT stops
    // here because at(0) needs an entry.
    ASSERT_EQ(viewChanges.size(), 2);
    EXPECT_EQ(viewChanges.at(0).at(0).toString(), QStringLiteral("autoSyncIntervalMinutes"));
    EXPECT_EQ(storeWrites.size(), 2);

    // Keys that are not settings of this table do not disturb its views.
    m_store->setString(QStringLiteral("importSource"), QStringLiteral("rss"));
    EXPECT_EQ(viewChanges.size(), 2);
}

TEST_F(PreferencesTest, SharedFollowsTheInstalledStore)
{
    // Zero is a stored value like any other and must not be taken for an absent one, which would
    // read as 180.
    Preferences::shared().setYoutubeRSSDelayMinutes(0);
    EXPECT_EQ(m_store->intValue(QStringLiteral("youtubeRSSDelayMinutes")), 0);
    Platform::SettingsStore other(m_dir.filePath(QStringLiteral("other.json")));
    Platform::SettingsStore::setSharedForTesting(&other);
    EXPECT_EQ(Preferences::shared().youtubeRSSDelayMinutes(), 180);
    // The first store is put back before the local one goes out of scope, so the shared pointer
    // does not outlive its target.
    Platform::SettingsStore::setSharedForTesting(m_store.get());
    EXPECT_EQ(Preferences::shared().youtubeRSSDelayMinutes(), 0);
}

TEST(PreferencesLaunchAtLogin, TogglesTheAutostartEntryOfThisProgram)
{
    const QString entry = Platform::configHome() + QStringLiteral("/autostart/wavelore.desktop");
    // The test writes and deletes this entry, so it stops before touching anything if the path
    // lies outside the home folder.
    ASSERT_TRUE(entry.startsWith(QDir::homePath())) << "tests run in their own home";
    EXPECT_FALSE(Preferences::launchAtLogin());

    Preferences::setLaunchAtLogin(true);
    EXPECT_TRUE(Preferences::launchAtLogin());
    const auto validation = TestSupport::runProcess(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validation.exitCode, 0) << validation.standardOutput.toStdString();
    EXPECT_TRUE(TestSupport::readFile(entry).contains(QCoreApplication::applicationFilePath().toUtf8()));

    // Switched off in the session's own settings: no longer launched.
    TestSupport::writeFile(entry, TestSupport::readFile(entry) + "Hidden=true\n");
    EXPECT_FALSE(Preferences::launchAtLogin());

    // Switching off has to remove the file even when it is already marked hidden.
    Preferences::setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(Preferences::launchAtLogin());
}

TEST(PreferencesLaunchAtLogin, AFailedToggleLogsOneLineAndDoesNotThrow)
{
    const QString folder = Platform::configHome() + QStringLiteral("/autostart");
    QDir(folder).removeRecursively();
    // A plain file at the folder's path keeps an entry from being created below it, whatever
    // rights the test runs with.
    TestSupport::writeFile(folder, "a file where the folder belongs");
    {
        LogCapture log;
        EXPECT_NO_THROW(Preferences::setLaunchAtLogin(true));
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Wavelore login item toggle failed: ")));
        // Being longer than the prefix means that a reason follows it.
        EXPECT_GT(log.lines().first().size(), QStringLiteral("Wavelore login item toggle failed: ").size());
    }
    EXPECT_FALSE(Preferences::launchAtLogin());
    // Clears the path again, so that the autostart folder can be created there afterwards.
    QFile::remove(folder);
}
