# The lines that the self-test and run_case print, as the driver's job scripts expect them.

# setup_lines MODE NOLOCAL S1 S2 S3 N1 N2 N3: the four set-up lines: mode, nolocal, three
# strategies, three attempt counts.
setup_lines() {
  printf 'mode=%6d\n' "$1"
  printf 'nolocal%6d\n' "$2"
  printf 'distribution strategies:%6d%6d%6d\n' "$3" "$4" "$5"
  printf 'number of attempts     :%6d%6d%6d\n' "$6" "$7" "$8"
}

# The success lines of the twenty runs of the self-test.
success_lines() {
  local run
  for ((run = 1; run <= 20; run++)); do printf ' succeed in mode=%12d%12d\n' 1 "$run"; done
}
