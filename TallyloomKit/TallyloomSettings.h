#pragma once

#include <QString>

#include <optional>

namespace Tallyloom::TallyloomSettings {

// Keys of the module's stored settings; each is read at the moment it is used.
inline const QString kChapterPrompt = QStringLiteral("chapterPrompt");       // absent: the default prompt
inline const QString kTranscriptLocale = QStringLiteral("transcriptLocale"); // default "en-US"
inline const QString kGeminiBaseURL = QStringLiteral("geminiBaseURL");       // scheme and host of the Gemini API

inline const QString kDefaultTranscriptLocale = QStringLiteral("en-US");
inline const QString kDefaultGeminiBaseURL = QStringLiteral("https://generativelanguage.googleapis.com");

std::optional<QString> chapterPrompt();
QString transcriptLocale();
// The Gemini API's base URL without a trailing slash.
QString geminiBaseURL();

} // namespace Tallyloom::TallyloomSettings
