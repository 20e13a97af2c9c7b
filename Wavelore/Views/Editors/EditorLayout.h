#pragma once

#include <QMargins>
#include <QString>

class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Wavelore::EditorLayout {

// The sheets' measures, in device-independent pixels.
inline constexpr int kSheetWidth = 500;
inline constexpr int kEpisodeSheetMaxHeight = 800;
inline constexpr int kDescriptionMinHeight = 120;
// What a sheet leaves free of the screen's height, for the window frame and the panels.
inline constexpr int kScreenEdgeRoom = 80;
inline constexpr int kArtworkSide = 64;
inline const QMargins kSectionMargins{12, 8, 12, 8};

// A grouped section of a sheet's form, added to `sections`; an empty title gives no header.
// Its rows go into formOf(section).
QGroupBox* section(const QString& title, QVBoxLayout* sections);
QFormLayout* formOf(QGroupBox* section);
// The small dimmed explanation under a section, in plain text.
QLabel* footerLabel(const QString& text);

// A sheet's Cancel and confirmation buttons.
struct SheetButtons {
    QPushButton* cancel;
    QPushButton* confirm;
};
// Adds Cancel and the confirmation button titled so at the bottom of the sheet whose layout it
// is. The confirmation button is the sheet's default: Return in any field presses it, even after
// the focus passed another button.
SheetButtons addSheetButtons(QVBoxLayout& sheetLayout, const QString& confirmTitle);

} // namespace Wavelore::EditorLayout
