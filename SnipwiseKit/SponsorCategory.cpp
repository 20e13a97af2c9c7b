/*
 * Answers questions about a segment category from one constant table: its stored text, its label
 * and its colour. Going from category to text indexes the table and going from text to category
 * searches it, so row order and raw texts both matter. The user's default set is stored in the
 * settings as raw texts and read back through the same search.
 */
#include "SnipwiseKit/SponsorCategory.h"

#include "Platform/Settings/SettingsStore.h"

#include <QStringList>

namespace Snipwise::SponsorCategories {

namespace {
// Changing a rawValue loses earlier choices, since stored settings hold the old text and
// fromRawValue would no longer find it.
struct CategoryInfo {
    SponsorCategory category;
    const char* rawValue;
    const char* displayName;
    const char* colorName;
};

// One row per category, in declaration order. The colours are the toolkit's standard named
// colours, so the views and the timeline agree on them.
constexpr CategoryInfo kCategories[] = {
    {SponsorCategory::sponsor, "sponsor", "Sponsor", "green"},
    {SponsorCategory::selfpromo, "selfpromo", "Unpaid/Self Promotion", "yellow"},
    {SponsorCategory::interaction, "interaction", "Interaction Reminder", "purple"},
    {SponsorCategory::intro, "intro", "Intermission/Intro", "teal"},
    {SponsorCategory::outro, "outro", "Endcards/Credits", "indigo"},
    {SponsorCategory::preview, "preview", "Preview/Recap", "blue"},
    {SponsorCategory::musicOfftopic, "music_offtopic", "Non-Music Section", "orange"},
    {SponsorCategory::filler, "filler", "Tangents/Jokes", "pink"},
    {SponsorCategory::hook, "hook", "Hook/Greetings", "red"},
};

// The enumerator's number is the row index: intro is 3 and finds the fourth row. A new category
// therefore needs its row at the same position as in the enum.
const CategoryInfo& info(SponsorCategory category)
{
    return kCategories[static_cast<int>(category)];
}

const SponsorCategorySet& builtInDefaults()
{
    static const SponsorCategorySet defaults = {SponsorCategory::sponsor, SponsorCategory::selfpromo,
                                                SponsorCategory::interaction, SponsorCategory::intro,
                                                SponsorCategory::outro};
    return defaults;
}
} // namespace

const QList<SponsorCategory>& all()
{
    static const QList<SponsorCategory> categories = [] {
        QList<SponsorCategory> list;
        for (const CategoryInfo& row : kCategories) {
            list.append(row.category);
        }
        return list;
    }();
    return categories;
}

QString rawValue(SponsorCategory category)
{
    return QString::fromLatin1(info(category).rawValue);
}

std::optional<SponsorCategory> fromRawValue(const QString& text)
{
    for (const CategoryInfo& row : kCategories) {
        // The text is compared with the raw value, not the enumerator's name: "music_offtopic" is
        // found, "musicOfftopic" is not.
        if (text == QLatin1String(row.rawValue)) {
            return row.category;
        }
    }
    return std::nullopt;
}

QString displayName(SponsorCategory category)
{
    return QString::fromLatin1(info(category).displayName);
}

QString colorName(SponsorCategory category)
{
    return QString::fromLatin1(info(category).colorName);
}

QColor color(SponsorCategory category)
{
    // The name must be one QColor knows, or the colour comes out invalid. Its "green" is the
    // darker web colour, not Qt::green.
    return QColor(colorName(category));
}

SponsorCategorySet defaultCategories()
{
    const std::optional<QStringList> stored = Platform::SettingsStore::shared().stringListValue(kCategoriesSettingKey);
    // Only an absent list brings the built-in set. A stored list of nothing but unknown texts ends
    // as the empty set.
    if (!stored) {
        return builtInDefaults();
    }
    SponsorCategorySet categories;
    for (const QString& text : *stored) {
        if (const auto category = fromRawValue(text)) {
            categories.insert(*category);
        }
    }
    return categories;
}

void setDefaultCategories(const SponsorCategorySet& categories)
{
    QStringList values;
    // Declaration order, so the stored list does not change between two writes of one set.
    for (SponsorCategory category : all()) {
        if (categories.contains(category)) {
            values.append(rawValue(category));
        }
    }
    Platform::SettingsStore::shared().setStringList(kCategoriesSettingKey, values);
}

} // namespace Snipwise::SponsorCategories
