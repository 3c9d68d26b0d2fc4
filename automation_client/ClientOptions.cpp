#include "automation_client/ClientOptions.h"

int ClientOptions::portFor(bool useB) {
    return useB ? kPortB : kPortA;
}

int ClientOptions::port() const {
    return portFor(useB);
}
