# Sourced by the comparison scripts, with $work set (holding timed_run and times/):
# run_with INPUT NAME COMMAND... runs the command into a fresh $work/out, standard input
# from INPUT, and appends "wall cpu peak_kib" to $work/times/NAME; median NAME COLUMN
# prints that column's median (1 wall, 2 CPU, 3 peak KiB).
run_with() {
    input=$1
    name=$2
    shift 2
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && "$work/timed_run" "$work/t" "$@" >/dev/null 2>&1 <"$input") || true
    awk '{printf "%s %.3f %s\n", $1, $2 + $3, $4}' "$work/t" >> "$work/times/$name"
}
median() { awk -v c="$2" '{print $c}' "$work/times/$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
