#pragma once
// Printing the page: GTK's print panel, then WebKit's print operation on the
// chosen paper with margins that put one report page on each sheet.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "gobject_ptr.h"

namespace tl2 {

class PrintPanel {
 public:
  // `window` and `view` answer the shell's window and web view, or null once
  // they are gone (the panel may outlive them while it is open). `ended` is
  // called once the page's print is over: the panel closed without printing,
  // or WebKit's print operation finished (done or failed), so that the page
  // may drop what it laid out for printing.
  PrintPanel(std::function<GtkWindow*()> window, std::function<WebKitWebView*()> view, std::function<void()> ended)
      : window_(std::move(window)), view_(std::move(view)), ended_(std::move(ended)) {}

  ~PrintPanel();
  PrintPanel(const PrintPanel&) = delete;
  PrintPanel& operator=(const PrintPanel&) = delete;

  // Shows the panel (once at a time); an accepted panel prints the view.
  void open();

 private:
  void chosen(bool accepted);
  void operation_ended();

  std::function<GtkWindow*()> window_;
  std::function<WebKitWebView*()> view_;
  std::function<void()> ended_;
  GObjectPtr<WebKitPrintOperation> operation_;
  gulong finished_handler_ = 0;  // while operation_ has not been reported over
  // The panel's last choices, offered again at the next print of this run.
  GObjectPtr<GtkPrintSettings> settings_;
  GObjectPtr<GtkPageSetup> page_setup_;
  GtkWidget* panel_ = nullptr;
};

}  // namespace tl2
