/*
 * Finds recognition models by scanning folders. installedModels walks the roots in order and has
 * modelIn check each subfolder for the three parts of a model; findModel then picks from that list
 * by locale. Nothing is cached, so each lookup reads the disk again and sees models added or
 * removed since the last one. Locales are compared in normalised form, and localeIdentifier turns
 * that into the form for callers.
 */
#include "Platform/Speech/SpeechModels.h"

#include "Platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Platform::Speech {

namespace {

// Only the presence of the three files is checked; a damaged model shows up later, when it is
// loaded.
bool isAcousticModel(const QDir& folder)
{
    return folder.exists(QStringLiteral("mdef")) && folder.exists(QStringLiteral("means"))
        && folder.exists(QStringLiteral("variances"));
}

// The preferred file first, otherwise the first of the sorted candidates.
QString pick(const QFileInfoList& candidates, const QStringList& preferredNames)
{
    // Names form the outer loop, so their order decides: "en-us.lm.bin" wins over "en-us.lm"
    // although the latter sorts first.
    for (const QString& name : preferredNames) {
        for (const QFileInfo& candidate : candidates) {
            if (candidate.fileName().compare(name, Qt::CaseInsensitive) == 0) {
                return candidate.absoluteFilePath();
            }
        }
    }
    return candidates.isEmpty() ? QString() : candidates.first().absoluteFilePath();
}

std::optional<SpeechModel> modelIn(const QFileInfo& folderInfo)
{
    const QString locale = normalizedLocale(folderInfo.fileName());
    const QDir folder(folderInfo.absoluteFilePath());

    QFileInfoList acoustic;
    for (const QFileInfo& sub : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (isAcousticModel(QDir(sub.absoluteFilePath()))) {
            acoustic.append(sub);
        }
    }
    QFileInfoList languageModels;
    // Sorting by name keeps the fallback choice in pick independent of the order in which the file
    // system lists files.
    const QFileInfoList lmFiles = folder.entryInfoList(
        {QStringLiteral("*.lm.bin"), QStringLiteral("*.lm"), QStringLiteral("*.lm.dmp"), QStringLiteral("*.DMP")},
        QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : lmFiles) {
        // Phone-level language models are for phoneme decoding, not for words.
        if (!file.fileName().contains(QStringLiteral("-phone"), Qt::CaseInsensitive)) {
            languageModels.append(file);
        }
    }
    const QFileInfoList dictionaries =
        folder.entryInfoList({QStringLiteral("*.dict"), QStringLiteral("*.dic")}, QDir::Files | QDir::Readable, QDir::Name);
    // An incomplete folder counts as no model, so it does not hide a complete one for the same
    // locale under a later root.
    if (acoustic.isEmpty() || languageModels.isEmpty() || dictionaries.isEmpty()) {
        return std::nullopt;
    }
    SpeechModel model;
    model.locale = locale;
    model.folder = folderInfo.absoluteFilePath();
    model.acousticModel = pick(acoustic, {folderInfo.fileName()});
    model.languageModel = pick(languageModels, {folderInfo.fileName() + QStringLiteral(".lm.bin"),
                                                folderInfo.fileName() + QStringLiteral(".lm")});
    model.dictionary = pick(dictionaries, {folderInfo.fileName() + QStringLiteral(".dict"),
                                           QStringLiteral("cmudict-") + folderInfo.fileName() + QStringLiteral(".dict")});
    return model;
}

// Gives "en" for "en-us", and the whole text when there is no hyphen.
QString language(const QString& normalized)
{
    return normalized.section(QLatin1Char('-'), 0, 0);
}

} // namespace

QString userModelFolder()
{
    return libraryRoot() + QStringLiteral("/Speech Models");
}

QStringList defaultModelRoots()
{
    return {userModelFolder(), QStringLiteral("/usr/share/pocketsphinx/model")};
}

QString normalizedLocale(const QString& locale)
{
    // " en_US.UTF-8 " becomes "en-us.utf-8" here and in the next step, and "en-us" after the cut.
    QString result = locale.trimmed().toLower();
    result.replace(QLatin1Char('_'), QLatin1Char('-'));
    // "en-us.UTF-8" and "de-de@euro" name the same language as their first part.
    const qsizetype cut = result.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    return cut >= 0 ? result.left(cut) : result;
}

QString localeIdentifier(const QString& normalized)
{
    QStringList parts = normalized.split(QLatin1Char('-'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Only two-letter parts after the language are raised, so "zh-hans-cn" becomes
        // "zh-hans-CN".
        if (parts[i].size() == 2) {
            parts[i] = parts[i].toUpper();
        }
    }
    return parts.join(QLatin1Char('-'));
}

std::vector<SpeechModel> installedModels(const QStringList& roots)
{
    std::vector<SpeechModel> models;
    for (const QString& root : roots) {
        const QDir rootDir(root);
        // A root that does not exist lists no entries and is passed over without an error.
        for (const QFileInfo& entry : rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            auto model = modelIn(entry);
            if (!model) {
                continue;
            }
            // Also applies within one root: of "en-us" and "en_US", which normalise alike, the
            // first listed is kept.
            const bool hidden = std::any_of(models.begin(), models.end(),
                                            [&](const SpeechModel& known) { return known.locale == model->locale; });
            if (!hidden) {
                models.push_back(std::move(*model));
            }
        }
    }
    return models;
}

std::optional<SpeechModel> findModel(const QString& locale, const QStringList& roots)
{
    const QString wanted = normalizedLocale(locale);
    if (wanted.isEmpty()) {
        return std::nullopt;
    }
    const std::vector<SpeechModel> models = installedModels(roots);
    // The exact match needs a full pass of its own. With en-gb listed before en-us, a single pass
    // accepting either match would answer en-US with en-gb.
    for (const SpeechModel& model : models) {
        if (model.locale == wanted) {
            return model;
        }
    }
    // Among several models of the language, the earliest root wins, then the first by folder name.
    for (const SpeechModel& model : models) {
        if (language(model.locale) == language(wanted)) {
            return model;
        }
    }
    return std::nullopt;
}

} // namespace Platform::Speech
