/* A shared library whose only purpose is to carry a version note. */
int module_fixture_answer(void) { return 42; }
