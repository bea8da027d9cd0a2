// The program that owns the test programs' precompiled header; it never runs in the suite.
int main() { return 0; }
