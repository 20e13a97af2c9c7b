/*
 * Checks how sponsor categories map to their raw strings and how the default set passes through
 * the settings store. The first test needs no settings, while the others use the fixture's store,
 * planting a value under the categories key and reading it back through defaultCategories(). An
 * absent or malformed value gives the built-in set, but a well-formed list replaces it even when
 * empty.
 */
#include "SnipwiseKit/SponsorCategory.h"

#include "ScopedSettings.h"

#include <gtest/gtest.h>

using namespace Snipwise;
using namespace Qt::StringLiterals;
using SC = SponsorCategory;

namespace {
using SponsorCategorySettings = ScopedSettingsTest;
} // namespace

TEST(SponsorCategory, RawValuesNamesAndOrder)
{
    const QStringList raw = {u"sponsor"_s, u"selfpromo"_s,      u"interaction"_s, u"intro"_s, u"outro"_s,
                             u"preview"_s, u"music_offtopic"_s, u"filler"_s,      u"hook"_s};
    const auto& all = SponsorCategories::all();
    // Ends the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(all.size(), raw.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(SponsorCategories::rawValue(all[i]), raw[i]);
        EXPECT_EQ(SponsorCategories::fromRawValue(raw[i]), all[i]);
        EXPECT_TRUE(SponsorCategories::color(all[i]).isValid()) << raw[i].toStdString();
    }
    // Enumerator and raw value differ in spelling here, which is why "musicOfftopic" is among the
    // rejected texts below.
    EXPECT_EQ(all[6], SC::musicOfftopic);
    EXPECT_EQ(SponsorCategories::displayName(SC::musicOfftopic), QStringLiteral("Non-Music Section"));
    EXPECT_EQ(SponsorCategories::displayName(SC::selfpromo), QStringLiteral("Unpaid/Self Promotion"));
    EXPECT_EQ(SponsorCategories::colorName(SC::outro), QStringLiteral("indigo"));
    // Only the exact raw value names a category.
    for (const char* text : {"Sponsor", "musicOfftopic", " sponsor", "", "sponsorship"}) {
        EXPECT_FALSE(SponsorCategories::fromRawValue(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST_F(SponsorCategorySettings, AbsentOrMalformedValueGivesTheBuiltInDefaults)
{
    const SponsorCategorySet builtIn = {SC::sponsor, SC::selfpromo, SC::interaction, SC::intro, SC::outro};
    EXPECT_EQ(SponsorCategories::defaultCategories(), builtIn);
    store->setString(kCategoriesSettingKey, QStringLiteral("sponsor"));
    EXPECT_EQ(SponsorCategories::defaultCategories(), builtIn);
    // One element that is not a string voids the whole list, so the valid "sponsor" beside it does
    // not count either.
    store->setJsonValue(kCategoriesSettingKey, nlohmann::json::array({"sponsor", 3}));
    EXPECT_EQ(SponsorCategories::defaultCategories(), builtIn);
}

TEST_F(SponsorCategorySettings, StoredListIsReadAsASet)
{
    store->setStringList(kCategoriesSettingKey, {});
    EXPECT_TRUE(SponsorCategories::defaultCategories().isEmpty());
    // Three strings give one category: the unknown one is skipped and the duplicate collapses.
    store->setStringList(kCategoriesSettingKey,
                         {QStringLiteral("sponsor"), QStringLiteral("bogus"), QStringLiteral("sponsor")});
    EXPECT_EQ(SponsorCategories::defaultCategories(), SponsorCategorySet{SC::sponsor});
}

TEST_F(SponsorCategorySettings, WritingStoresRawValuesAndReadsBack)
{
    SponsorCategories::setDefaultCategories({SC::intro});
    // Looks at the stored form itself, since a round trip alone would also pass if writing and
    // reading shared the same mistake.
    EXPECT_EQ(store->stringListValue(kCategoriesSettingKey), QStringList{QStringLiteral("intro")});
    EXPECT_EQ(SponsorCategories::defaultCategories(), SponsorCategorySet{SC::intro});

    const SponsorCategorySet several = {SC::hook, SC::musicOfftopic, SC::sponsor};
    SponsorCategories::setDefaultCategories(several);
    EXPECT_EQ(SponsorCategories::defaultCategories(), several);
    SponsorCategories::setDefaultCategories({});
    EXPECT_TRUE(SponsorCategories::defaultCategories().isEmpty());
}
