#include "app/app.h"

int main(int argc, char** argv) { return parvela::app::run(argc, argv); }
