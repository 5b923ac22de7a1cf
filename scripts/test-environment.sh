# Sourced by every script that tests, measures or takes pictures of the
# programs. Whatever they start looks for servers, and answers discovery, on
# loopback only: nothing a test starts may send to the machine's network. The
# started programs inherit it, and pass it on to the programs they start.
export NUMORA_DISCOVERY=loopback
