// The Java platform's side of the settings-file round trip.
//   write <dir>   stores each case map with Properties.store as <dir>/caseN.properties and
//                 writes the map as <dir>/caseN.expected
//   dump <file> <out>   loads a file with Properties.load and writes the map to <out>
// A map is written one entry a line, sorted, as hex UTF-16 units: "006b=0076".
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.*;

public class PropertiesPeer {
    static String hex(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray()) b.append(String.format("%04x", (int) c));
        return b.toString();
    }

    static void dump(Properties p, File out) throws IOException {
        TreeMap<String, String> sorted = new TreeMap<>();
        for (String k : p.stringPropertyNames()) sorted.put(hex(k), hex(p.getProperty(k)));
        try (Writer w = new OutputStreamWriter(new FileOutputStream(out), StandardCharsets.US_ASCII)) {
            for (Map.Entry<String, String> e : sorted.entrySet()) w.write(e.getKey() + "=" + e.getValue() + "\n");
        }
    }

    static List<Properties> cases() {
        List<Properties> all = new ArrayList<>();
        Properties a = new Properties();
        a.setProperty("user.id", "j\u00e9r\u00f4me \u20ac");
        a.setProperty("a=b", "c:d");
        a.setProperty("#hash", "!bang");
        a.setProperty("back\\slash", "\\x\\");
        a.setProperty("  lead", "  lead blanks");
        a.setProperty("trail ", "v  ");
        a.setProperty("tab\tkey", "line\nbreak\rend\f");
        a.setProperty("empty", "");
        a.setProperty("", "emptykey");
        a.setProperty("smile", "\ud83d\ude00");
        a.setProperty("k\u00e9y", "\u0000\u0001\u007f\u00ff\uffff");
        all.add(a);
        Properties b = new Properties();
        for (int i = 0; i < 50; i++) b.setProperty("key." + i, "value " + i + " = " + (char) ('a' + i % 26));
        all.add(b);
        Properties c = new Properties();
        c.setProperty("logger.file", "lumivale.log");
        c.setProperty("logger.level", "TRACE");
        c.setProperty("path", "C:\\Documents and Settings\\jdoe\\Application Data");
        all.add(c);
        return all;
    }

    public static void main(String[] args) throws IOException {
        if (args[0].equals("write")) {
            List<Properties> all = cases();
            for (int i = 0; i < all.size(); i++) {
                try (OutputStream o = new FileOutputStream(new File(args[1], "case" + i + ".properties"))) {
                    all.get(i).store(o, "written by the Java platform");
                }
                dump(all.get(i), new File(args[1], "case" + i + ".expected"));
            }
        } else {
            Properties p = new Properties();
            try (InputStream in = new FileInputStream(args[1])) {
                p.load(in);
            }
            dump(p, new File(args[2]));
        }
    }
}
