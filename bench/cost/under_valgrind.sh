# Sourced by the benchmarks that run the helper under valgrind: installs valgrind where
# missing, makes $scratch (removed at exit) and builds the pidfd stand-in there, which
# the helper gets preloaded, since valgrind 3.19 refuses pidfd_open (pidfd_stand_in.c).
command -v valgrind >/dev/null || apt-get install -y --no-install-recommends valgrind >/dev/null
scratch=$(mktemp -d /var/tmp/tovel-valgrind.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -shared -fPIC -o "$scratch/pidfd_stand_in.so" "$here/pidfd_stand_in.c"
export PIDFD_STAND_IN=$scratch/pidfd_stand_in.so
