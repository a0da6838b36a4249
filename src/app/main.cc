// Program entry (the window arrives with the chat-window work).
int main() { return 0; }
