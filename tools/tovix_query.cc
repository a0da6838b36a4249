// Question tool (filled in with the loader).
int main() { return 0; }
