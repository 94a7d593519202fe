#import "PNKLoginItemManager.h"

#include <pthread.h>
#include <stdlib.h>

#include <string>

namespace {

pthread_once_t s_applicationOnce = PTHREAD_ONCE_INIT;
PNKLoginItem* s_application = nil;
pthread_once_t s_managerOnce = PTHREAD_ONCE_INIT;
PNKLoginItemManager* s_manager = nil;

void MakeApplicationItem() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSString* program = [[NSBundle mainBundle] executablePath];
  if (program != nil)
    s_application = [[PNKLoginItem itemWithURL:[NSURL fileURLWithPath:program]] retain];
  [pool release];
}

void MakeManager() {
  s_manager = [[PNKLoginItemManager alloc] init];
}

// The session's autostart folder, by the XDG base directory rules.
NSString* AutostartFolder() {
  const char* pszConfig = getenv("XDG_CONFIG_HOME");
  NSString* config = nil;
  if (pszConfig != nullptr && pszConfig[0] == '/') {
    config = [NSString stringWithUTF8String:pszConfig];
  } else {
    const char* pszHome = getenv("HOME");
    NSString* home = pszHome != nullptr && pszHome[0] == '/' ? [NSString stringWithUTF8String:pszHome] : NSHomeDirectory();
    config = [home stringByAppendingPathComponent:@".config"];
  }
  return [config stringByAppendingPathComponent:@"autostart"];
}

NSString* ProgramOf(PNKLoginItem* item) {
  NSURL* url = [item url];
  return url != nil && [url isFileURL] ? [url path] : nil;
}

NSString* NameOf(NSString* program) {
  return [[program lastPathComponent] stringByDeletingPathExtension];
}

// The one entry of the suite: only the manager starts with the session, and
// whatever its program is called, its entry is found under this name.
NSString* EntryPathOf(NSString* program) {
  if ([NameOf(program) length] == 0)
    return nil;
  return [AutostartFolder() stringByAppendingPathComponent:@"OVSAManager.desktop"];
}

bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f)
      return true;
  return false;
}

// Exec= holds the program as one quoted argument: inside the quotes ", `, $
// and \ take a backslash, % is doubled (a field code otherwise), and the
// value's own escaping doubles every backslash once more.
std::string ExecValueOf(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
    if (c == '%')
      quoted += '%';
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += '\\';
    value += c;
  }
  return value;
}

// The program an Exec= value starts: its first argument, unquoted.
std::string ProgramOfExec(const std::string& value) {
  std::string line;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char e = value[++i];
      line += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    } else {
      line += c;
    }
  }
  std::string program;
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    for (i = 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size())
        ++i;
      program += line[i];
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%')
        ++i;
    }
    if (i >= line.size())
      return {};  // no closing quote
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) {
      program += line[i];
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%')
        ++i;
    }
  }
  return program;
}

// The Exec= of the [Desktop Entry] group; false when it has none.
bool ReadExec(NSString* path, std::string* value) {
  NSString* text = [NSString stringWithContentsOfFile:path encoding:NSUTF8StringEncoding error:NULL];
  if (text == nil)
    return false;
  bool bInEntry = false;
  NSArray* lines = [text componentsSeparatedByString:@"\n"];
  for (NSUInteger i = 0; i < [lines count]; ++i) {
    const char* psz = [[lines objectAtIndex:i] UTF8String];
    std::string line = psz != nullptr ? psz : "";
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line[0] == '[') {
      bInEntry = line == "[Desktop Entry]";
    } else if (bInEntry && line.compare(0, 5, "Exec=") == 0) {
      *value = line.substr(5);
      return true;
    }
  }
  return false;
}

}  // namespace

@implementation PNKLoginItem

- (NSURL*) url {
  return m_url;
}

- (void) setUrl: (NSURL*)url {
  [url retain];
  [m_url release];
  m_url = url;
}

+ (PNKLoginItem*) applicationItem {
  pthread_once(&s_applicationOnce, MakeApplicationItem);
  return s_application;
}

+ (PNKLoginItem*) itemWithURL: (NSURL*)url {
  PNKLoginItem* item = [[[PNKLoginItem alloc] init] autorelease];
  [item setUrl:url];
  return item;
}

- (void) dealloc {
  [m_url release];
  [super dealloc];
}

@end

@implementation PNKLoginItemManager

+ (PNKLoginItemManager*) sharedManager {
  pthread_once(&s_managerOnce, MakeManager);
  return s_manager;
}

- (NSString*) getItemRef: (PNKLoginItem*)item {
  NSString* program = ProgramOf(item);
  NSString* entry = program != nil ? EntryPathOf(program) : nil;
  std::string exec;
  if (entry == nil || !ReadExec(entry, &exec) || ProgramOfExec(exec) != [program fileSystemRepresentation])
    return nil;
  return [entry retain];
}

- (BOOL) containsItem: (PNKLoginItem*)item {
  NSString* entry = [self getItemRef:item];
  [entry release];
  return entry != nil;
}

- (BOOL) addItem: (PNKLoginItem*)item {
  NSString* program = ProgramOf(item);
  NSString* entry = program != nil ? EntryPathOf(program) : nil;
  if (entry == nil)
    return NO;
  std::string path = [program fileSystemRepresentation];
  std::string name = [NameOf(program) UTF8String];
  if (HasControlCharacters(path) || HasControlCharacters(name))
    return NO;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + ExecValueOf(path) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  NSString* folder = [entry stringByDeletingLastPathComponent];
  if (![[NSFileManager defaultManager] createDirectoryAtPath:folder withIntermediateDirectories:YES attributes:nil
                                                       error:NULL])
    return NO;
  NSData* bytes = [NSData dataWithBytes:text.data() length:text.size()];
  if (![bytes writeToFile:entry atomically:YES])
    return NO;
  return [self containsItem:item];
}

- (void) removeItem: (PNKLoginItem*)item {
  NSString* entry = [self getItemRef:item];
  if (entry != nil)
    [[NSFileManager defaultManager] removeItemAtPath:entry error:NULL];
  [entry release];
}

@end
