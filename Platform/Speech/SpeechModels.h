#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Platform::Speech {

// One installed recognition model: a folder named after its locale ("en-us") that holds an
// acoustic model folder, a language model and a pronunciation dictionary.
struct SpeechModel {
    QString locale; // as written in the folder name, e.g. "en-us"
    QString folder;
    QString acousticModel;
    QString languageModel;
    QString dictionary;
};

// Where models are looked for, in order: the user's own folder (<library>/Speech Models), then
// the system's packaged models (/usr/share/pocketsphinx/model).
QStringList defaultModelRoots();
// The user's own model folder, named in messages so people know where to put a model.
QString userModelFolder();

// Every complete model under the roots; a locale found under an earlier root hides the same
// locale under a later one.
std::vector<SpeechModel> installedModels(const QStringList& roots);

// The model for a locale identifier ("en-US", "en_GB"): the model of the same locale, else a
// model of the same language (so en-GB is served by en-US). None when there is none.
std::optional<SpeechModel> findModel(const QString& locale, const QStringList& roots);

// "en_US" and "EN-us" both become "en-us", so folder names and identifiers compare equal.
QString normalizedLocale(const QString& locale);

// The identifier form of a model's locale ("en-us" → "en-US").
QString localeIdentifier(const QString& normalized);

} // namespace Platform::Speech
