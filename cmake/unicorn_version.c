/* Prints the Unicorn engine this program runs on: the major and minor version
   that the loaded library reports (it reports no patch level), the version of
   the headers it was built with, and the file the library was loaded from.
   The configure step runs it, and so does the engine test. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <unicorn/unicorn.h>

int main(void)
{
    unsigned major = 0, minor = 0;
    const char *file = "";
    struct link_map *map = NULL;
    /* Linked in, so loaded already: RTLD_NOLOAD finds it by its soname and
       loads nothing. */
    void *handle = dlopen("libunicorn.so.2", RTLD_LAZY | RTLD_NOLOAD);
    uc_version(&major, &minor);
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) file = map->l_name;
    printf("library %u.%u headers %d.%d.%d file %s\n", major, minor, UC_API_MAJOR, UC_API_MINOR,
           UC_API_PATCH, file);
    if (handle) dlclose(handle);
    return 0;
}
