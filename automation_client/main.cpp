#include "automation_client/ClientProgram.h"

int main(int argc, char** argv) {
    return ClientProgram::run(argc, argv);
}
