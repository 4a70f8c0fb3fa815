/*
 * Prepares the process first, then hands it to app_main, which never returns.
 */
#include "core/process_entry.h"
#include "shell/gtk/run.h"

int main(int argc, char** argv) {
  corvane::prepare_process();
  corvane::app_main(argc, argv);
}
