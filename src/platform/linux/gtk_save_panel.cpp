/*
 * Shows the file chooser and turns its response into a PanelAnswer. The show method returns while
 * the dialog is still open, leaving the callback in a heap block owned by the signal connection.
 * The response handler later reads the choice, drops the dialog and only then calls back.
 */
#include "platform/linux/gtk_save_panel.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/web_view_target.h"

namespace bz {
namespace {

struct Pending {
  PanelDone done;
};

// The unnamed unique_ptr deletes the block at the end of the statement.
void free_pending(gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); }

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  PanelAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Set before the path is looked up, so an accepted location without a local path still differs
    // from a cancel.
    answer.chosen = true;
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        answer.path = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  // The callback moves to the stack because `pending` is gone by the time it runs.
  PanelDone done = std::move(pending->done);
  // Dropping the last reference also frees `pending` (the closure's notify).
  g_object_unref(dialog);
  if (done) done(std::move(answer));
}

// Null, for a parent of another kind or a view that is gone, leaves the dialog without a parent
// window.
GtkWindow* toplevel_of(const WindowRef& parent) {
  auto* target = dynamic_cast<WebViewTarget*>(parent.get());
  if (!target) return nullptr;
  WebKitWebView* view = target->view_ref();
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_object_unref(view);
  // GTK returns the topmost ancestor even when it is no window, such as a view not yet placed in
  // one, hence the check before the cast.
  return gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

void GtkSavePanel::show(const WindowRef& parent, const std::string& name, bool pdf_filter, PanelDone done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      "Save", toplevel_of(parent), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  if (pdf_filter) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "PDF");
    // One extension, in any letter case.
    gtk_file_filter_add_pattern(filter, "*.[Pp][Dd][Ff]");
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto pending = std::make_unique<Pending>(Pending{std::move(done)});
  // The connection now owns the block and frees it through free_pending; the dialog's own
  // reference is held until on_response drops it.
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), pending.release(), free_pending,
                        GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace bz
