#include "ui/fonts.h"

namespace plotwise::ui {

QFont ArialFont(int pixels, bool bold)
{
    QFont font;
    font.setFamilies(QStringList{"Arial", "Liberation Sans"});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont SansSerifFont(int pixels)
{
    QFont font;
    font.setFamilies(QStringList{"MS Sans Serif", "Liberation Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

} // namespace plotwise::ui
