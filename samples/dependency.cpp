// A DLL that a secondary library imports, for the tests of DLL planting.
// Built twice under the same name, qeldep.dll: the genuine copy, which the
// tests install in the system directory, and a planted copy, which they
// leave beside the package and in the temporary directory. Neither carries
// a version resource, so Wine takes either as a native DLL.
#if defined(QEL_PLANTED)
static const char ORIGIN[] = "planted";
#else
static const char ORIGIN[] = "genuine";
#endif

extern "C" __declspec(dllexport) const char* dependencyOrigin(void)
{
    return ORIGIN;
}
