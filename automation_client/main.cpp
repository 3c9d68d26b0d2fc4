#include "ClientProgram.h"

int main(int argc, char** argv) {
    return ClientProgram::run(argc, argv);
}
