/*
 * Guards the standard streams before anything else, then passes UTF-8 arguments, output and
 * environment lookup on; the result is the exit code.
 */
#include "driver/run.h"
#include "platform/args.h"
#include "platform/console.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  vorrin::platform::guard_standard_streams();
  return vorrin::driver::run_command_line(vorrin::platform::utf8_arguments(argc, argv),
                                          vorrin::platform::standard_output(),
                                          vorrin::platform::get_env);
}
