// The unit tests on the handheld's CPU are static programs. GoogleTest can stream its results to
// a network address (--gtest_stream_result_to), for which it calls getaddrinfo, and the static
// form of glibc's getaddrinfo needs glibc's shared libraries at run time, which the linker warns
// of in every test. The tests never stream their results, so GoogleTest's library carries this
// getaddrinfo, which finds no address, in place of glibc's, and the links print nothing.
#include <netdb.h>

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
    *result = nullptr;
    return EAI_FAIL;
}

extern "C" void freeaddrinfo(addrinfo*) {}
