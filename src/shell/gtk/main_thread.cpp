/*
 * Wraps a task in a one-shot GLib source on the default main context, whose loop runs it.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <memory>

namespace corvane {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  // Removing the source makes GLib call free_task, so the task runs once.
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)).reset(); }

}  // namespace

void post_to_main_thread(std::function<void()> task) {
  auto queued = std::make_unique<Task>(std::move(task));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, which busier sources could hold back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, queued.release(), free_task);  // the source owns the task now
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace corvane
