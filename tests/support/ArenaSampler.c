/* Preloaded into OBS by scripts/soak: once a minute, from a thread of its own,
 * appends glibc's malloc_info (every arena's sizes, the mmapped chunks) and
 * the process's threads by name to a file, so that a growth of the resident
 * memory can be placed in the main arena, in a thread's arena or in mmapped
 * chunks, and set beside the threads that came and went.
 *
 *   STAGELINK_ARENA_SAMPLES=<file>        where the samples go (appended)
 *   STAGELINK_ARENA_SAMPLES_OF=<name>     the program sampled (its short
 *                                         name, e.g. "obs"); any other
 *                                         program the library is preloaded
 *                                         into (a launcher before the exec, a
 *                                         child such as the scanner program)
 *                                         is left alone
 *   STAGELINK_ARENA_SAMPLES_EVERY=<s>     seconds between samples (default 60)
 *
 * Each sample is a line "@sample <unix time, s> threads=<n>", a line
 * "@threads <name>=<count> ..." and malloc_info's XML. The thread's own
 * arena (its first fopen takes one) is a constant of a few KiB. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char samplesPath[4096];
static unsigned every = 60;

struct NameCount
{
    char name[20];
    int count;
};

/* Threads of the process by name (/proc/self/task/<tid>/comm). */
static void writeThreads (FILE* out)
{
    struct NameCount names[128];
    int distinct = 0, total = 0;
    DIR* tasks = opendir ("/proc/self/task");
    if (tasks == NULL)
        return;
    for (struct dirent* entry; (entry = readdir (tasks)) != NULL;)
    {
        if (entry->d_name[0] == '.')
            continue;
        char path[64], name[20] = "?";
        snprintf (path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        FILE* comm = fopen (path, "r");
        if (comm != NULL)
        {
            if (fgets (name, sizeof name, comm) != NULL)
                name[strcspn (name, "\n")] = 0;
            fclose (comm);
        }
        /* Names are written as one word each. */
        for (char* c = name; *c; ++c)
            if (*c == ' ' || *c == '=' || *c == '\t')
                *c = '_';
        ++total;
        int i = 0;
        while (i < distinct && strcmp (names[i].name, name) != 0)
            ++i;
        if (i == distinct && distinct < 128)
        {
            snprintf (names[i].name, sizeof names[i].name, "%s", name);
            names[i].count = 0;
            ++distinct;
        }
        if (i < distinct)
            ++names[i].count;
    }
    closedir (tasks);
    fprintf (out, "@sample %lld threads=%d\n@threads", (long long) time (NULL), total);
    for (int i = 0; i < distinct; ++i)
        fprintf (out, " %s=%d", names[i].name, names[i].count);
    fputc ('\n', out);
}

static void* sampleEveryMinute (void* unused)
{
    (void) unused;
    /* Named here, before its first sample lists the threads: named by its
     * creator, it could sample before the creator got round to it. */
    pthread_setname_np (pthread_self(), "arena-sampler");
    struct timespec next;
    clock_gettime (CLOCK_MONOTONIC, &next);
    for (;;)
    {
        FILE* out = fopen (samplesPath, "a");
        if (out != NULL)
        {
            writeThreads (out);
            malloc_info (0, out);
            fclose (out);
        }
        next.tv_sec += every;
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
            ;
    }
    return NULL;
}

__attribute__ ((constructor)) static void startSampling (void)
{
    const char* path = getenv ("STAGELINK_ARENA_SAMPLES");
    const char* of = getenv ("STAGELINK_ARENA_SAMPLES_OF");
    if (path == NULL || of == NULL || strcmp (program_invocation_short_name, of) != 0
        || strlen (path) >= sizeof samplesPath)
        return;
    snprintf (samplesPath, sizeof samplesPath, "%s", path);
    const char* seconds = getenv ("STAGELINK_ARENA_SAMPLES_EVERY");
    if (seconds != NULL && atoi (seconds) > 0)
        every = (unsigned) atoi (seconds);
    /* The program's children (the scanner program, a browser helper) are
     * not sampled into the same file. */
    unsetenv ("STAGELINK_ARENA_SAMPLES");
    unsetenv ("STAGELINK_ARENA_SAMPLES_OF");
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setdetachstate (&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize (&attributes, 256 * 1024);
    pthread_create (&thread, &attributes, sampleEveryMinute, NULL);
    pthread_attr_destroy (&attributes);
}
