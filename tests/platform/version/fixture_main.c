/* A small program whose only purpose is to carry (or lack) a version note. */
int main(void) { return 0; }
