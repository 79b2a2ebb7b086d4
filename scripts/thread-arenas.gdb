# Which of glibc's arenas each thread allocates from: the arenas in the order
# malloc_info numbers them (main_arena, then its list), then each thread's
# own arena pointer. Needs glibc's debugging symbols (libc6-dbg); run with
# -iex 'set debuginfod enabled off' so that the attach looks nothing up.
set pagination off
set $arena = &main_arena
set $nr = 0
while $nr < 1024
  printf "arena %d %p\n", $nr, $arena
  set $arena = $arena->next
  if $arena == &main_arena
    loop_break
  end
  set $nr = $nr + 1
end
# The outermost frames tell what a thread of no name of its own is for.
define thread_arena_and_start
  printf "thread arena %p\n", thread_arena
  bt -4
end
thread apply all -c thread_arena_and_start
