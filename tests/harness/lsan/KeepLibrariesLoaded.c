/* Preloaded (after AddressSanitizer's runtime) into the processes of a
   LeakSanitizer run: dlclose does nothing, so every library stays mapped to the
   end and the leak report names the frames of a graphics driver, a plug-in or
   an OBS module that was unloaded before the exit, instead of
   "<unknown module>". What such a library's globals still hold is then
   reachable, as it would have been had it stayed loaded. */
__attribute__ ((visibility ("default"))) int dlclose (void* handle)
{
    (void) handle;
    return 0;
}
