#include "converter/Converter.h"

int main(int argc, char** argv) {
    return Converter::run(argc, argv);
}
