// The Save panel on Linux: GTK's native file chooser (the desktop portal's
// dialog when one runs, else GTK's own), modal to the calling window. The
// answer arrives on the main thread; a location without a local path is
// passed on as "not a file path".
#pragma once
#include "files/save_flow.h"

namespace bz {

class GtkSavePanel final : public SavePanel {
 public:
  void show(const WindowRef& parent, const std::string& name, bool pdf_filter, PanelDone done) override;
};

}  // namespace bz
