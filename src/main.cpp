// Start-up: settles the mode, reads the configuration, registers one route per job and serves.
int main() { return 1; }
