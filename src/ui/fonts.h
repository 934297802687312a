#pragma once

#include <QFont>
#include <QStringList>

namespace plotwise::ui {

/// Arial at `pixels`, or the metric-compatible Liberation Sans where Arial is missing.
QFont ArialFont(int pixels, bool bold = false);

/// The About window's sans-serif face at `pixels`.
QFont SansSerifFont(int pixels);

} // namespace plotwise::ui
