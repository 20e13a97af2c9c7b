#pragma once

#include <QString>

namespace TestSupport {

// Notes of about `characters` in short lines of plain text, as short notes commonly are.
inline QString shortNotes(qsizetype characters)
{
    QString notes;
    for (int line = 0; notes.size() < characters; ++line) {
        notes += QStringLiteral("Line %1 of the notes about the shed, where the tools hang on the wall.\n").arg(line);
    }
    notes.chop(1);
    return notes;
}

} // namespace TestSupport
