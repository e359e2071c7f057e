// Loaded into the application with LD_PRELOAD, it makes a rare meeting of threads happen every time.
// When the settings back end's worker or a bus connection's worker registers the socket address type,
// it pauses before adding the type's interface, that is inside the type's one-time registration; and
// the main thread, once it has made a settings object (which starts that worker), waits long enough for
// the worker to be inside that registration before it goes on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static gboolean worker_that_waits(void) {
  char name[16] = "";
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return FALSE;
  return strcmp(name, "dconf worker") == 0 || strcmp(name, "gdbus") == 0;
}

void g_type_add_interface_static(GType instance_type, GType interface_type, const GInterfaceInfo* info) {
  static void (*real)(GType, GType, const GInterfaceInfo*);
  if (real == NULL) real = (void (*)(GType, GType, const GInterfaceInfo*))dlsym(RTLD_NEXT, __func__);
  if (strcmp(g_type_name(instance_type), "GInetSocketAddress") == 0 && worker_that_waits()) g_usleep(1000 * 1000);
  real(instance_type, interface_type, info);
}

GSettings* g_settings_new(const gchar* schema_id) {
  static GSettings* (*real)(const gchar*);
  if (real == NULL) real = (GSettings * (*)(const gchar*)) dlsym(RTLD_NEXT, __func__);
  GSettings* settings = real(schema_id);
  if (syscall(SYS_gettid) == getpid()) g_usleep(300 * 1000);
  return settings;
}
