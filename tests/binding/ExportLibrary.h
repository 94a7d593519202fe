/* The body of the generated export libraries (MakeExportLibrary.cmake):
 * the generated source defines OV_EXPORT_LINES(STUB, FORWARD) and includes
 * this. STUB lines become functions that answer 65534 ("not supported")
 * and record their call; FORWARD lines, in the bridge only (built with
 * OV_REAL_LIBRARY, the real library's path), jump to the real library's
 * export of the same name, with the caller's arguments as they stand. */
#include <dlfcn.h>
#include <stddef.h>

#define OV_LIBRARY_API __attribute__((visibility("default")))

static const char* s_pszLastCall;
static unsigned long s_nCalls;

/* BindingStubLastCall: the name of the last stub called here, NULL before
 * the first. BindingStubCalls: how many stub calls there were. */
OV_LIBRARY_API const char* BindingStubLastCall(void) { return s_pszLastCall; }
OV_LIBRARY_API unsigned long BindingStubCalls(void) { return s_nCalls; }

/* Unused once every export is built and no line is a stub. */
__attribute__((unused)) static unsigned long Answer(const char* pszName) {
  s_pszLastCall = pszName;
  ++s_nCalls;
  return 65534;
}

#define OV_STUB(slot, name) \
  OV_LIBRARY_API unsigned long name(void) { return Answer(#name); }
#define OV_NOTHING(slot, name)

#ifdef OV_REAL_LIBRARY

/* Where each forwarded export jumps, by slot; looked up once, when the
 * bridge is loaded. */
#define OV_BRIDGE_SLOTS 620
__attribute__((visibility("hidden"))) void* g_apvOVBridgeTargets[OV_BRIDGE_SLOTS];
static void* s_hReal;

/* BindingBridgeReal: the real library's handle, NULL when it did not open. */
OV_LIBRARY_API void* BindingBridgeReal(void) { return s_hReal; }

/* A name the real library lacks answers 65535 ("unknown error") instead of
 * jumping nowhere. */
static unsigned long Missing(void) { return 65535; }

static void* Target(const char* pszName) {
  void* pv = s_hReal != NULL ? dlsym(s_hReal, pszName) : NULL;
  return pv != NULL ? pv : (void*)&Missing;
}

/* The arguments stay in their registers and the stack as the caller left
 * them, so one jump forwards any signature. */
#if defined(__x86_64__)
#define OV_FORWARD(slot, name)                                      \
  _Static_assert((slot) < OV_BRIDGE_SLOTS, #name " has no target"); \
  __asm__(".text\n"                                                 \
          ".globl " #name "\n"                                      \
          ".type " #name ", @function\n"                            \
          ".p2align 4\n" #name ":\n"                                \
          "  endbr64\n"                                             \
          "  jmp *g_apvOVBridgeTargets+" #slot "*8(%rip)\n"         \
          ".size " #name ", .-" #name "\n");
#elif defined(__aarch64__)
#define OV_FORWARD(slot, name)                                              \
  _Static_assert((slot) < OV_BRIDGE_SLOTS, #name " has no target");         \
  __asm__(".text\n"                                                         \
          ".globl " #name "\n"                                              \
          ".type " #name ", %function\n"                                    \
          ".p2align 4\n" #name ":\n"                                        \
          "  hint 34\n"                                                     \
          "  adrp x16, g_apvOVBridgeTargets+" #slot "*8\n"                  \
          "  ldr x16, [x16, :lo12:g_apvOVBridgeTargets+" #slot "*8]\n"      \
          "  br x16\n"                                                      \
          ".size " #name ", .-" #name "\n");
#else
#error "the bridge forwards on x86-64 and arm64 only"
#endif

#define OV_TARGET(slot, name) g_apvOVBridgeTargets[slot] = Target(#name);

__attribute__((constructor)) static void OpenRealLibrary(void) {
  s_hReal = dlopen(OV_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  OV_EXPORT_LINES(OV_NOTHING, OV_TARGET)
}

__attribute__((destructor)) static void CloseRealLibrary(void) {
  if (s_hReal != NULL) dlclose(s_hReal);
  s_hReal = NULL;
}

#else
#define OV_FORWARD(slot, name) _Static_assert(0, #name ": forwarding needs OV_REAL_LIBRARY");
#endif

OV_EXPORT_LINES(OV_STUB, OV_FORWARD)
