// epidemic_import: turns a line list (CSV tables of cases and tests) into the
// samplers' five data files with a starting state.
#include "importer/import.h"

int main(int argc, char** argv) {
  return epifit::import_main(argc, argv);
}
