// The start-up floor: a program that does nothing, linked against every
// library velmora links, so that its start-up is the cost of loading them.
int main() { return 0; }
