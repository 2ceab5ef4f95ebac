#pragma once

namespace TalvoQt {

// Registers the program's icons (":/icons/...") once; the widgets that show them call it.
void initStudioResources();

} // namespace TalvoQt
