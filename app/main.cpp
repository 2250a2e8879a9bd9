/*
 * Starts the application's run function through the platform's UTF-8 entry point.
 */
#include "app/app.h"
#include "platform/system/utf8_main.h"

int main(int argc, char** argv) { return parvela::platform::utf8_main(argc, argv, parvela::app::run); }
